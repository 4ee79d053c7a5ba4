# bash completion of tarvolin and tarvolin-cli: the candidates come from
# __tarvolin_candidates above; this part matches them against the word typed.

_tarvolin() {
    local cur cword
    local -a words
    # With bash-completion loaded, URLs and NAME=VALUE stay one word.
    if declare -F _get_comp_words_by_ref >/dev/null 2>&1; then
        _get_comp_words_by_ref -n =: -w words -i cword cur
    else
        words=("${COMP_WORDS[@]}")
        cword=$COMP_CWORD
        cur=${COMP_WORDS[COMP_CWORD]}
    fi
    # The word as meant: an opening quote and backslashes of "My\ Si" left out.
    local typed=${cur#[\"\']}
    typed=${typed//\\/}
    local line files= dirs=
    local -a found=()
    while IFS= read -r line; do
        case $line in
        ::files) files=1 ;;
        ::dirs) dirs=1 ;;
        *) [[ -n $line && $line == "$typed"* ]] && found+=("$line") ;;
        esac
    done < <(__tarvolin_candidates "$cword" "${words[@]}")
    COMPREPLY=()
    if [[ -n $files || -n $dirs ]]; then
        # Readline quotes file names, and the words offered beside them.
        compopt -o filenames 2>/dev/null
        COMPREPLY=("${found[@]}")
        [[ -n $files ]] && mapfile -t -O "${#COMPREPLY[@]}" COMPREPLY < <(compgen -f -- "$cur")
        [[ -n $dirs ]] && mapfile -t -O "${#COMPREPLY[@]}" COMPREPLY < <(compgen -d -- "$cur")
    else
        # Names with blanks (site captions) are inserted quoted.
        for line in "${found[@]}"; do COMPREPLY+=("$(printf '%q' "$line")"); done
    fi
    declare -F __ltrim_colon_completions >/dev/null 2>&1 && __ltrim_colon_completions "$cur"
    return 0
}

complete -F _tarvolin tarvolin tarvolin-cli
