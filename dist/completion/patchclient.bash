# bash completion for patchclient. The options are read from its own help.

_patchclient() {
  local cur prev words cword split
  _init_completion -s || return

  case "$prev" in
    -C | --game-dir) _filedir -d; return ;;
  esac
  $split && return
  case "$cur" in
    --compact=*) COMPREPLY=($(compgen -W "ask yes no" -- "${cur#--compact=}")); return ;;
  esac
  if [[ "$cur" == -* ]]; then
    local options
    options=$("$1" --help 2>/dev/null | grep -o -- '--[a-z-]*=\{0,1\}' | sort -u)
    COMPREPLY=($(compgen -W "$options -C" -- "$cur"))
    [[ ${COMPREPLY-} == *= ]] && compopt -o nospace
    return
  fi
}
complete -F _patchclient patchclient
