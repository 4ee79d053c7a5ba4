# zsh completion of tarvolin and tarvolin-cli: the candidates come from
# __tarvolin_candidates above; this part hands them to the completion system.

_tarvolin() {
    local -a candidates
    local line files= dirs=
    # words counts from 1 in zsh, the candidates from 0.
    for line in "${(@f)$(__tarvolin_candidates $((CURRENT - 1)) "${(Q)words[@]}")}"; do
        case $line in
        ::files) files=1 ;;
        ::dirs) dirs=1 ;;
        ?*) candidates+=("$line") ;;
        esac
    done
    local ret=1
    (( ${#candidates} )) && compadd -a candidates && ret=0
    [[ -n $files ]] && _files && ret=0
    [[ -n $dirs ]] && _files -/ && ret=0
    return ret
}

_tarvolin "$@"
