# bash completion for dpk. The commands and their options are read from
# dpk's own help, so they follow the installed program.

_dpk() {
  local cur prev words cword
  _init_completion || return

  if [ "$cword" -eq 1 ]; then
    local commands
    commands=$("$1" --help 2>/dev/null | awk '/^commands:/ { on = 1; next } on && /^  [a-z]/ { print $1 }')
    COMPREPLY=($(compgen -W "$commands help --help --version" -- "$cur"))
    return
  fi

  local command=${words[1]}
  if [ "$command" = help ]; then
    [ "$cword" -eq 2 ] &&
      COMPREPLY=($(compgen -W "$("$1" --help 2>/dev/null | awk '/^commands:/ { on = 1; next } on && /^  [a-z]/ { print $1 }')" -- "$cur"))
    return
  fi
  case "$prev" in
    --cipher) COMPREPLY=($(compgen -W "none head mixed auto" -- "$cur")); return ;;
    --separator) COMPREPLY=($(compgen -W "'\\\\' /" -- "$cur")); return ;;
    --version) return ;;
  esac
  if [[ "$cur" == -* ]]; then
    local options
    options=$("$1" help "$command" 2>/dev/null | head -n 1 | grep -o -- '--[a-z-]*' | sort -u)
    COMPREPLY=($(compgen -W "$options --help" -- "$cur"))
    return
  fi
  _filedir
}
complete -F _dpk dpk
