# Usage: zsh -f zsh_complete.zsh FOLDER 'kiv stream --ch'
# Prints, one a line, the matches zsh's completion system offers at the end
# of the line, with the completion functions of FOLDER first in fpath. It runs
# an interactive zsh on a pseudo-terminal, types the line and a Tab, and
# catches each match compadd takes (with the part of the word already
# taken as a prefix, as the line will read); the completion run is framed by NUL bytes
# and the shell exits once it ends.
zmodload zsh/zpty || exit 2
folder=$1 line=$2
zpty shell zsh -f -i
zpty -w shell "PS1='' RPROMPT=''"
zpty -w shell "fpath=(${(q)folder} \$fpath); autoload -U compinit; compinit -u -D"
zpty -w shell "bindkey '^I' complete-word"
zpty -w shell "frame() { print -rn -- \$'\\0' }; compprefuncs=(frame); comppostfuncs=(frame exit)"
# Each match is printed as compadd keeps it, after zsh's own filtering.
zpty -w shell 'compadd() {
  if [[ ${@[1,(i)(-|--)]} == *-(O|A|D)\ * ]]; then builtin compadd "$@"; return; fi
  local -a kept; builtin compadd -A kept "$@"
  local match; for match in $kept; do print -r -- "match:$IPREFIX$match"; done
  builtin compadd "$@"
}'
zpty -n -w shell "$line"$'\t'
output=
while zpty -r shell chunk; do
  output+=$chunk
  [[ $output == *$'\0'*$'\0'* ]] && break
done
zpty -d shell
run=${${output#*$'\0'}%%$'\0'*}
lines=(${(f)run//$'\r'/})
print -rl -- ${${(M)lines:#match:*}#match:}
