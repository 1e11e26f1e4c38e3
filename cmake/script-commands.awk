# Prints the programs a maintainer script calls, one a line (see
# package-script-programs.sh for the rule). POSIX awk (mawk).

function base(word) {
	sub(/.*\//, "", word)
	return word
}

# Text in double quotes is not run, except what $( ) holds inside it.
function strip_double(line,    out, i, c, quoted, depth) {
	out = ""
	quoted = 0
	depth = 0
	for (i = 1; i <= length(line); i++) {
		c = substr(line, i, 1)
		if (c == "\\") {
			out = out (quoted && depth == 0 ? "  " : substr(line, i, 2))
			i++
			continue
		}
		if (depth > 0) {
			if (c == "(") depth++
			if (c == ")") depth--
			out = out c
			continue
		}
		if (c == "\"") { quoted = !quoted; out = out " "; continue }
		if (quoted && c == "$" && substr(line, i + 1, 1) == "(") {
			depth = 1
			out = out "$("
			i++
			continue
		}
		out = out (quoted ? " " : c)
	}
	return out
}

function is_shell(word) {
	return word ~ /^(sh|bash|dash)$/
}

BEGIN {
	split("if then else elif fi do done while until case esac for in select function time " \
	      "! { } [[ ]] [ test echo printf read set unset export local readonly declare typeset " \
	      "cd pwd exit return shift true false : . source eval trap wait umask ulimit type hash " \
	      "getopts break continue alias unalias let kill", words, " ")
	for (i in words) skip[words[i]] = 1
	shell = 0
}

NR == 1 && /^#!/ {
	line = $0
	sub(/^#![ \t]*/, "", line)
	split(line, parts, /[ \t]+/)
	interpreter = base(parts[1])
	if (interpreter == "env" && parts[2] != "") interpreter = base(parts[2])
	print interpreter
	shell = is_shell(interpreter)
	next
}

# Not a shell script: only its interpreter counts.
NR == 1 { shell = 1 }
!shell { next }

{
	# Continued lines are read as one.
	if (held != "") { $0 = held " " $0; held = "" }
	if ($0 ~ /\\$/) { held = substr($0, 1, length($0) - 1); next }

	line = $0
	gsub(/'[^']*'/, "''", line)                 # single-quoted text is never run
	sub(/(^|[ \t])#.*/, "", line)               # comments
	gsub(/\$\{[^}]*\}/, "x", line)              # ${...} expansions
	gsub(/\$\(\([^)]*\)\)/, "x", line)          # $(( )) arithmetic
	gsub(/[0-9]*[<>]+&?[^ \t;|&)]*/, " ", line) # redirections
	line = strip_double(line)
	# A function definition: remember its name, keep what follows.
	if (match(line, /^[ \t]*[A-Za-z_][A-Za-z0-9_-]*[ \t]*\(\)/)) {
		name = substr(line, RSTART, RLENGTH)
		gsub(/[ \t()]/, "", name)
		functions[name] = 1
		line = substr(line, RSTART + RLENGTH)
	}
	# A case label ("remove|upgrade)", "*)") is no command.
	sub(/^[ \t]*[^()$;=]*\)/, "", line)
	gsub(/(\$\(|`|&&|\|\||[;&|(){}])/, "\n", line)
	n = split(line, commands, "\n")
	for (c = 1; c <= n; c++) {
		m = split(commands[c], w, /[ \t]+/)
		k = 1
		while (k <= m) {
			if (w[k] == "" || w[k] ~ /^[A-Za-z_][A-Za-z0-9_]*=/ || w[k] ~ /^(then|do|else|elif|if|while|until|!|time)$/) {
				k++
				continue
			}
			if ((w[k] == "exec" || w[k] == "command") && k < m) {
				if (w[k + 1] ~ /^-[vV]$/) { k = m + 1; break }
				k++
				continue
			}
			break
		}
		if (k > m) continue
		word = w[k]
		if (word ~ /^(for|case|select|in)$/) continue
		if (word !~ /^[A-Za-z0-9_.\/+-]+$/ || word ~ /^[0-9.]+$/) continue
		word = base(word)
		if (word in skip) continue
		called[word] = 1
	}
}

END {
	for (word in called) if (!(word in functions)) print word
}
