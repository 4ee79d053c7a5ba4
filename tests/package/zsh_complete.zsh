# Completes one command line in an interactive zsh, as Tab would, and prints the
# candidates the completion system was given, one a line.
#   zsh -f zsh_complete.zsh FPATH_DIR 'COMMAND LINE'
# The inner zsh runs on a pseudo-terminal (zpty) with compinit and FPATH_DIR first on
# its fpath; compadd is wrapped to print what it adds, and the completion ends the
# shell once it is done. Markers are written split in the typed text, so the echo of
# the typing never looks like an answer.
zmodload zsh/zpty || exit 3
zmodload zsh/datetime
zpty shell zsh -f -i
zpty -w shell "PS1='' RPROMPT=''; fpath=(${(q)1} \$fpath); autoload -U compinit; compinit -u -D"
zpty -w shell 'zstyle ":completion:*" list-grouped false; zstyle ":completion:*" insert-tab false'
zpty -w shell 'compadd () { if [[ ${@[1,(i)(-|--)]} == *-(O|A|D)\ * ]]; then builtin compadd "$@"; return $?; fi; typeset -a hits; builtin compadd -A hits "$@"; local h; for h in $hits; do print -r -- "<h""it>$h</h""it>"; done; builtin compadd "$@" }'
zpty -w shell 'comppostfuncs=(__tq_done); __tq_done() { print -r -- "<do""ne>"; exit }'
zpty -w -n shell "$2"$'\t'
out=
deadline=$(( EPOCHREALTIME + 20 ))
while (( EPOCHREALTIME < deadline )); do
    if zpty -r -t shell chunk; then
        out+=$chunk
        [[ $out == *"<done>"* ]] && break
    else
        sleep 0.05
    fi
done
zpty -d shell 2>/dev/null
[[ $out == *"<done>"* ]] || { print -u2 -r -- "no completion ended: $out"; exit 1; }
print -r -- "$out" | grep -ao '<hit>[^<]*</hit>' | sed 's/<hit>\(.*\)<\/hit>/\1/'
exit 0
