# bash completion for quorvane: its options, then folders for FOLDER.
_quorvane() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    local -a before=("${COMP_WORDS[@]:1:COMP_CWORD-1}")
    # Options until "--"; after it, and for anything not an option, a folder.
    if [[ $cur == -* && " ${before[*]} " != *" -- "* ]]; then
        COMPREPLY=($(compgen -W '--status --help -h --version --' -- "$cur"))
        return
    fi
    compopt -o filenames 2>/dev/null
    local IFS=$'\n'
    COMPREPLY=($(compgen -d -- "$cur"))
}
complete -F _quorvane quorvane
