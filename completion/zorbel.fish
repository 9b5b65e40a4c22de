# fish completion for zorbel.
#
# A file name is glued to its prefix (.FILE writes, ,FILE reads), so fish's
# own completion of names never sees it: the names are completed here behind
# the prefix, and the width and option words beside them.

function __zorbel_complete
    # The token as typed, its quotes and backslashes taken away.
    set -l token (commandline -ct | string unescape)
    if string match -qr '^[.,]' -- $token
        set -l prefix (string sub -l 1 -- $token)
        # A folder is marked, as fish marks it, and left open for more.
        for name in (string sub -s 2 -- $token)*
            test -d $name; and set name $name/
            printf '%s\n' $prefix$name
        end
    else if string match -qr '^/[sS]' -- $token
        # The width's letter is taken in either case: the one typed is kept.
        set -l start (string sub -l 2 -- $token)
        printf '%s\n' $start'1' $start'2' $start'4'
    else
        printf '%s\n' /if /s1 /s2 /s4 -usage -help '-?' . ,
    end
end

complete -c zorbel -f -a '(__zorbel_complete)'
