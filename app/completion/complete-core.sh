# The candidates of tarvolin and tarvolin-cli command lines, shared by the bash and
# the zsh completion (the build puts this file in front of each). Written for bash and
# for zsh in ksh emulation alike: arrays count from 0, no bash-only builtins.
#
#   __tarvolin_candidates CWORD WORD0 WORD1 ...
#
# WORD0 is the program as typed, CWORD the index of the word being completed. Prints one
# candidate a line; the line "::files" or "::dirs" asks the shell to add local file or
# folder names. Site names, job IDs, queue item IDs and setting names come from
# tarvolin-cli itself (the one typed, with the --registry and --data typed before the
# command), so they follow the store the command will use.

__tarvolin_words() {
    local w
    for w in "$@"; do printf '%s\n' "$w"; done
}

# The program with the typed global options; what it says on errors is not shown.
__tarvolin_query() {
    timeout 5 "$__tq_prog" "${__tq_globals[@]}" "$@" 2>/dev/null </dev/null
}

# Captions from "site list": $1 is site, folder or any.
__tarvolin_sites() {
    local line id kind rest
    __tarvolin_query site list | while IFS= read -r line; do
        line=${line#"${line%%[! ]*}"}
        id=${line%%  *}
        case $id in '' | *[!0-9]*) continue ;; esac
        rest=${line#*  }
        kind=${rest%% *}
        rest=${rest#"$kind"}
        rest=${rest#"${rest%%[! ]*}"}
        # A site's line ends with its server, which holds no blank.
        [ "$kind" = site ] && rest=${rest%  *}
        [ "$1" = any ] || [ "$1" = "$kind" ] || continue
        [ -n "$rest" ] && printf '%s\n' "$rest"
    done
}

# IDs of the running list's jobs ("list 201").
__tarvolin_jobs() {
    local line id
    __tarvolin_query list 201 | while IFS= read -r line; do
        case $line in
        ' '*) ;;
        *) continue ;;
        esac
        line=${line#"${line%%[! ]*}"}
        id=${line%%  *}
        case $id in '' | *[!0-9]*) continue ;; esac
        printf '%s\n' "$id"
    done
}

# IDs of the transfer queue's items ("queue list -a": the ID before the first tab).
__tarvolin_queue_items() {
    local line id tab
    tab=$(printf '\t')
    __tarvolin_query queue list -a | while IFS= read -r line; do
        id=${line%%"$tab"*}
        case $id in '' | *[!0-9]*) continue ;; esac
        printf '%s\n' "$id"
    done
}

# Setting names; a name under several keys is offered as KEY/NAME, as "options" wants it.
__tarvolin_settings() {
    __tarvolin_query options | awk -F '\t' '
        NF >= 2 { n = split($1, k, /[\\]/); key[NR] = k[n]; name[NR] = $2; seen[$2]++ }
        END { for (i = 1; i <= NR; i++) if (i in name) print (seen[name[i]] > 1 ? key[i] "/" : "") name[i] }'
}

__tarvolin_window() {
    local cur=$1 prev=$2 prev2=$3 w
    case $prev in
    --registry) echo ::files; return ;;
    --data) echo ::dirs; return ;;
    --links) __tarvolin_words 2 4; return ;;
    --add-url | --referer) return ;;
    esac
    [ "$prev2" = --links ] && { echo ::files; return; }
    # The paths of --upload run on until the next option.
    for w in "${__tq_before[@]}"; do
        case $w in
        --upload) __tq_upload=1 ;;
        -* | /[Dd][Ll][Ll][Cc][Aa][Ll][Ll] | /[Uu][Pp][Nn][Oo][Ww]) __tq_upload= ;;
        esac
    done
    if [ -n "$__tq_upload" ]; then
        echo ::files
        case $cur in -* | /*) ;; *) return ;; esac
    fi
    case $cur in
    '' | -* | /*) __tarvolin_words --add-url --referer --links --upload --new-site --show \
                      --registry --data -h --help --version /DLLCALL /UPNOW ;;
    esac
}

__tarvolin_candidates() {
    [ -n "${ZSH_VERSION-}" ] && emulate -L ksh
    local cword=$1
    shift
    local -a __tq_words __tq_globals __tq_before
    __tq_words=("$@")
    local __tq_prog=${__tq_words[0]} cur=${__tq_words[cword]-} prev= prev2= __tq_upload=
    [ "$cword" -ge 1 ] && prev=${__tq_words[cword - 1]}
    [ "$cword" -ge 2 ] && prev2=${__tq_words[cword - 2]}
    local i=1
    while [ "$i" -lt "$cword" ]; do
        __tq_before+=("${__tq_words[i]}")
        i=$((i + 1))
    done

    case ${__tq_prog##*/} in
    tarvolin) __tarvolin_window "$cur" "$prev" "$prev2"; return ;;
    esac

    # The global options, then the command.
    local cmd= value
    i=1
    while [ "$i" -lt "$cword" ]; do
        case ${__tq_words[i]} in
        --registry | --data)
            if [ $((i + 1)) -lt "$cword" ]; then
                value=${__tq_words[i + 1]}
                case $value in "~/"*) value=$HOME/${value#"~/"} ;; esac
                __tq_globals+=("${__tq_words[i]}" "$value")
            fi
            i=$((i + 2))
            continue
            ;;
        -*) ;;
        *) cmd=${__tq_words[i]}; break ;;
        esac
        i=$((i + 1))
    done

    if [ -z "$cmd" ]; then
        case $prev in
        --registry) echo ::files ;;
        --data) echo ::dirs ;;
        *)
            case $cur in
            -*) __tarvolin_words --registry --data -h --help --version ;;
            *) __tarvolin_words options list get add run start stop parse-listing ftp site queue sync compare ;;
            esac
            ;;
        esac
        return
    fi

    # The command's own options: which take a value, and what is offered for it.
    local opts= valued=
    case $cmd in
    get | add)
        opts="-n -d -o --proxy --ca-certificate --insecure --header --user-agent --cookie --help"
        valued="-n -d -o --proxy --ca-certificate --header --user-agent --cookie" ;;
    ftp)
        opts="-r -R -v --user --password --active --passive --site --existing --timeout --log --ca-certificate --insecure --help"
        valued="--user --password --site --existing --timeout --log --ca-certificate" ;;
    site)
        opts="--name --url --folder --local --remote --user --password-stdin --save-password --no-save-password --passive --active --set --help"
        valued="--name --url --folder --local --remote --user --set" ;;
    queue)
        opts="--get --put --site --interval --user --password -a --existing --watch -v --done --help"
        valued="--site --interval --user --password --existing" ;;
    compare)
        opts="--local --remote --direction --source --length --date --mode --delete --help"
        valued="--local --remote --direction --source --length --date --mode" ;;
    sync) opts="--dry-run -v --help" ;;
    parse-listing)
        opts="--type --syst --help"
        valued="--type --syst" ;;
    *) opts="--help" ;;
    esac

    case $prev in
    -d | --local | --data) echo ::dirs; return ;;
    --ca-certificate | --log | --put) echo ::files; return ;;
    --site) __tarvolin_sites site; return ;;
    --folder) __tarvolin_sites folder; return ;;
    --existing) __tarvolin_words skip overwrite resume rename ask; return ;;
    --direction) __tarvolin_words up down both; return ;;
    --source) __tarvolin_words cache records; return ;;
    --mode) __tarvolin_words either both; return ;;
    --length | --date) __tarvolin_words 0 1 2 3 4 5 6 7; return ;;
    --proxy) __tarvolin_words http:// connect:// socks4:// socks5://; return ;;
    --type) __tarvolin_words 0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24; return ;;
    esac
    case " $valued " in *" $prev "*) return ;; esac

    case $cur in
    -*)
        # shellcheck disable=SC2086
        __tarvolin_words $opts
        return
        ;;
    esac

    # The words after the command that are not options or their values.
    local -a args
    local w skip=
    i=$((i + 1))
    while [ "$i" -lt "$cword" ]; do
        w=${__tq_words[i]}
        if [ -n "$skip" ]; then
            skip=
        else
            case $w in
            -*) case " $valued " in *" $w "*) skip=1 ;; esac ;;
            *) args+=("$w") ;;
            esac
        fi
        i=$((i + 1))
    done
    local n=${#args[@]} sub=${args[0]-}

    case $cmd in
    options) [ "$n" -eq 0 ] && __tarvolin_settings ;;
    start | stop) __tarvolin_jobs ;;
    sync) __tarvolin_sites site ;;
    compare) [ "$n" -eq 0 ] && __tarvolin_sites site ;;
    ftp)
        if [ "$n" -eq 0 ]; then
            __tarvolin_words ls get put mirror rm mkdir mv chmod cat edit site2site
        else
            case $sub:$cur in
            get:*://* | put:*://* | mirror:*://*) ;;
            get:* | put:* | mirror:*) echo ::files ;;
            esac
        fi
        ;;
    site)
        if [ "$n" -eq 0 ]; then
            __tarvolin_words list show add edit remove mkdir import cache
        elif [ "$n" -eq 1 ]; then
            case $sub in
            show | cache) __tarvolin_sites site ;;
            edit | remove) __tarvolin_sites any ;;
            import) echo ::files ;;
            esac
        fi
        ;;
    queue)
        if [ "$n" -eq 0 ]; then
            __tarvolin_words add list run stop remove clear
        else
            case $sub in
            run | stop | remove) __tarvolin_queue_items ;;
            add) echo ::files ;;
            esac
        fi
        ;;
    esac
}
