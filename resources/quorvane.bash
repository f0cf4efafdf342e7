# bash completion for quorvane: its options, then one FOLDER.
_quorvane() {
    local cur prev words cword
    # Redirections are completed as bash-completion completes them.
    _init_completion || return
    local i options=1 operands=0
    for ((i = 1; i < cword; i++)); do
        if ((options)) && [[ ${words[i]} == -- ]]; then
            options=0
        elif ! ((options)) || [[ ${words[i]} != -* ]]; then
            ((operands++))
        fi
    done
    if ((options)) && [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '--status --help -h --version --' -- "$cur"))
        return
    fi
    # One FOLDER, and nothing after it. bash lists the folders itself, quoted as file names, so
    # that names with spaces or newlines come whole.
    ((operands == 0)) && compopt -o dirnames -o filenames
}
complete -F _quorvane quorvane
