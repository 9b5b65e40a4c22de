// The C++ reflex: numbers with std::cin >>, elements with ostream::write.
//
//   cin_extract WIDTH OUTPUT < INPUT
//
// Detached from C stdio, as anyone who has timed this does first.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: cin_extract WIDTH OUTPUT < INPUT\n";
    return 2;
  }
  std::ios::sync_with_stdio(false);
  std::cin.tie(nullptr);
  int width = std::atoi(argv[1]);
  std::ofstream out(argv[2], std::ios::binary);
  if (!out) {
    std::cerr << "cin_extract: cannot create " << argv[2] << "\n";
    return 1;
  }
  long long value;
  while (std::cin >> value) {
    if (value > INT32_MAX) value = INT32_MAX;
    if (value < INT32_MIN) value = INT32_MIN;
    if (width == 1) {
      std::int8_t element = static_cast<std::int8_t>(value);
      out.write(reinterpret_cast<const char*>(&element), 1);
    } else if (width == 2) {
      std::int16_t element = static_cast<std::int16_t>(value);
      out.write(reinterpret_cast<const char*>(&element), 2);
    } else {
      std::int32_t element = static_cast<std::int32_t>(value);
      out.write(reinterpret_cast<const char*>(&element), 4);
    }
  }
  out.close();
  return out ? 0 : 1;
}
