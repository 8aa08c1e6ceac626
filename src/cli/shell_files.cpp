/*
 * Flattens a CLI11 command tree into a table and writes bash, zsh and fish completion scripts and
 * a man page from it, each returned as one string. The script writers also turn the table into
 * "command/word" keys. The scripts use these at completion time to replay the words before the
 * cursor, tracking the current command, how many arguments it has and whether the next word is an
 * option's value. What they offer then depends on that state. A new kind of word to complete needs
 * a case in words_for, words_name and fish_words, and in the "_words" functions that the bash and
 * zsh scripts define.
 */
#include "cli/shell_files.hpp"

#include <functional>
#include <sstream>
#include <vector>

namespace ta::cli {
namespace {

// What goes where a value or an argument is expected.
enum class Words { none, slugs, folders, shells, commands };

// One option as the scripts and the manual show it, copied out of CLI11 so that nothing here
// points back to the option.
struct OptionEntry {
  // The dashes are part of each name, as the typed words are matched with them; fish_script cuts
  // them off again for its -s and -l.
  std::vector<std::string> names;  // "-h", "--help"
  // Emptiness is the test for a flag throughout: steps_of makes the word after an option count as
  // its value only when this is set.
  std::string value;               // its value's name ("DIR"); "" for a flag
  Words words = Words::none;
  std::string description;
};

// One row of the table. It points into the CLI::App tree, so a row must not outlive the program it
// was made from.
struct CommandEntry {
  std::string path;  // "" for the program itself, "pack export"
  const CLI::App* app;
  std::vector<const CLI::App*> commands;  // the visible ones below it
  std::vector<OptionEntry> options;       // its own, then those it takes from above
  // How many entries at the front of `options` are the command's own. The scripts offer the whole
  // list, the manual prints only this front part under a command.
  std::size_t own_options = 0;
  // Runs parallel to argument_words: the same index in both is the same argument.
  std::vector<const CLI::Option*> arguments = {};  // its positional arguments, in order
  std::vector<Words> argument_words = {};          // what goes in each
  bool many = false;                               // the last one takes any number of words
};

// CLI11 hides a command whose group is empty, so such a command gets no row and is not offered.
bool visible(const CLI::App* command) { return !command->get_group().empty(); }

// Named by the argument's name, or the option's value name: SLUG, DIR, SHELL, COMMAND.
Words words_for(const CLI::Option& option) {
  // The comparison below is exact, so any other name ends as `none`, for which the scripts have no
  // words to suggest.
  const std::string name = option.get_positional() ? option.get_name() : option.get_type_name();
  if (name == "SLUG") return Words::slugs;
  if (name == "DIR") return Words::folders;
  if (name == "SHELL") return Words::shells;
  if (name == "COMMAND") return Words::commands;
  return Words::none;
}

// The options of one level, leaving out positionals and those hidden by an empty group.
// `inherited` is for collecting an ancestor's options on behalf of a command below it.
std::vector<OptionEntry> options_of(const CLI::App& app, bool inherited) {
  std::vector<OptionEntry> options;
  for (const CLI::Option* option : app.get_options()) {
    if (option->get_positional() || option->get_group().empty()) continue;
    // An ancestor's help and version flags stay with the ancestor; otherwise a command with a
    // --help of its own would list it twice.
    if (inherited && (option == app.get_help_ptr() || option == app.get_version_ptr())) continue;
    OptionEntry entry;
    for (const std::string& name : option->get_snames()) entry.names.push_back("-" + name);
    for (const std::string& name : option->get_lnames()) entry.names.push_back("--" + name);
    // A flag has type size 0 in CLI11 and keeps `value` empty. An option that does take a value
    // needs a type name, or it would be read as a flag later.
    if (option->get_type_size() > 0) entry.value = option->get_type_name();
    entry.words = words_for(*option);
    entry.description = option->get_description();
    options.push_back(std::move(entry));
  }
  return options;
}

// Every visible command, the program first, each before those below it.
std::vector<CommandEntry> command_table(const CLI::App& program) {
  std::vector<CommandEntry> table;
  // Calls itself for each visible command below, so it has to be a std::function that the lambda
  // can capture by reference.
  const std::function<void(const CLI::App&, const std::string&)> add = [&](const CLI::App& app,
                                                                           const std::string& path) {
    CommandEntry entry{
        .path = path, .app = &app, .commands = app.get_subcommands(visible), .options = options_of(app, false)};
    // Must be counted before the loop below appends what comes from above.
    entry.own_options = entry.options.size();
    // Walks up from the nearest parent to the program, so "pack export" lists its own options,
    // then those of "pack", then the program's.
    for (const CLI::App* above = app.get_parent(); above != nullptr; above = above->get_parent())
      for (OptionEntry& option : options_of(*above, true)) entry.options.push_back(std::move(option));
    for (const CLI::Option* option : app.get_options())
      if (option->get_positional()) {
        entry.arguments.push_back(option);
        entry.argument_words.push_back(words_for(*option));
        // Overwritten at each positional, so the last one decides.
        entry.many = option->get_expected_max() > 1;
      }
    // Stored as a copy, before the recursion: the loop below still reads entry.commands, and the
    // recursive calls may reallocate `table`. Storing first also puts each parent ahead of its
    // children.
    table.push_back(entry);
    for (const CLI::App* below : entry.commands)
      add(*below, path.empty() ? below->get_name() : path + " " + below->get_name());
  };
  // The program has the empty path and becomes the first row, which is why table.front() stands
  // for it elsewhere.
  add(program, "");
  return table;
}

// The separator is added only once there is text before it: "a" and "b" with "|" give "a|b", and
// an empty list gives "".
std::string joined(const std::vector<std::string>& words, std::string_view between = " ") {
  std::string text;
  for (const std::string& word : words) text += (text.empty() ? "" : std::string(between)) + word;
  return text;
}

// The bash script holds these in one string and splits it at spaces, so a command name must not
// contain any.
std::vector<std::string> command_names(const CommandEntry& entry) {
  std::vector<std::string> names;
  for (const CLI::App* command : entry.commands) names.push_back(command->get_name());
  return names;
}

// Every spelling counts as a word of its own, so "-h" and "--help" are offered separately.
std::vector<std::string> option_names(const CommandEntry& entry) {
  std::vector<std::string> names;
  for (const OptionEntry& option : entry.options) names.insert(names.end(), option.names.begin(), option.names.end());
  return names;
}

// These spellings are also the case labels of the "_words" functions written for bash and zsh, so
// both must change together. "none" matches no label there and offers nothing.
const char* words_name(Words words) {
  switch (words) {
    case Words::slugs: return "slugs";
    case Words::folders: return "folders";
    case Words::shells: return "shells";
    case Words::commands: return "commands";
    case Words::none: break;
  }
  return "none";
}

// An argument with nothing to suggest still yields "none", so that a position in the script's
// array stays the number of the argument.
std::vector<std::string> argument_kinds(const CommandEntry& entry) {
  std::vector<std::string> kinds;
  for (Words words : entry.argument_words) kinds.push_back(words_name(words));
  return kinds;
}

// The "command/word" keys, as the scripts spell them, of the words that lead
// to a command below and of the options that take a value.
struct Steps {
  // `valued` holds the same keys in the same order as value_words, without the kind.
  std::vector<std::string> to_command, valued;
  std::vector<std::pair<std::string, Words>> value_words;
};

// The key is the command path, a slash and the word: "/pack" for a command of the program,
// "pack/export" for one below it. Inherited options get a key under each command that takes them,
// so they are recognised after its name too.
Steps steps_of(const std::vector<CommandEntry>& table) {
  Steps steps;
  for (const CommandEntry& entry : table) {
    for (const CLI::App* command : entry.commands) steps.to_command.push_back(entry.path + "/" + command->get_name());
    for (const OptionEntry& option : entry.options)
      if (!option.value.empty())
        for (const std::string& name : option.names) {
          steps.valued.push_back(entry.path + "/" + name);
          steps.value_words.emplace_back(entry.path + "/" + name, option.words);
        }
  }
  return steps;
}

// Builds the alternatives of one case arm, "a/b"|"a/c". The quotes make the shell match a key
// literally, with the space in a longer path kept.
std::string quoted_patterns(const std::vector<std::string>& keys) {
  std::vector<std::string> quoted;
  for (const std::string& key : keys) quoted.push_back("\"" + key + "\"");
  return joined(quoted, "|");
}

// The script replays the words before the cursor. For "pack export one" the keys "/pack" and
// "pack/export" set the command to "pack export" with args=0, then "one" makes args=1, so the
// argument being typed is arguments[1].
std::string bash_script(const CLI::App& program) {
  const std::vector<CommandEntry> table = command_table(program);
  const Steps steps = steps_of(table);
  const std::string name = program.get_name();
  std::ostringstream out;
  // The offer function compares prefixes itself because compgen -W would expand the words it is
  // given. "$cur" is quoted so that typed * or ? are not patterns. Slugs come one per line from
  // the program as it was typed.
  out << "# bash completion for " << name << ", written from its command table by `" << name << " completion bash`.\n"
      << "_" << name << "_offer() {\n"
      << "  local word\n"
      << "  for word; do [[ $word == \"$cur\"* ]] && COMPREPLY+=(\"$word\"); done\n"
      << "}\n\n"
      << "_" << name << "_words() {\n"
      << "  case $1 in\n"
      << "    slugs)\n"
      << "      local -a slugs\n"
      << "      mapfile -t slugs < <(\"${COMP_WORDS[0]}\" installed-slugs 2>/dev/null)\n"
      << "      _" << name << "_offer \"${slugs[@]}\" ;;\n"
      << "    folders)\n"
      << "      compopt -o filenames 2>/dev/null\n"
      << "      mapfile -t COMPREPLY < <(compgen -d -- \"$cur\") ;;\n"
      << "    shells) _" << name << "_offer";
  for (std::string_view shell : completion_shells) out << ' ' << shell;
  out << " ;;\n"
      << "    commands) _" << name << "_offer " << joined(command_names(table.front())) << " ;;\n"
      << "  esac\n"
      << "}\n\n"
      << "_" << name << "() {\n"
      << "  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]} command= skip= word i args=0\n"
      << "  COMPREPLY=()\n"
      << "  # The commands named so far and the arguments given to the last; an option's value is neither.\n"
      << "  for ((i = 1; i < COMP_CWORD; i++)); do\n"
      << "    word=${COMP_WORDS[i]}\n"
      << "    if [[ -n $skip ]]; then skip=; continue; fi\n"
      << "    case \"$command/$word\" in\n"
      << "      " << quoted_patterns(steps.to_command) << ") command=${command:+$command }$word args=0 ;;\n"
      << "      " << quoted_patterns(steps.valued) << ") skip=1 ;;\n"
      << "      */-*) ;;\n"
      << "      *) args=$((args + 1)) ;;\n"
      << "    esac\n"
      << "  done\n"
      << "  case \"$command/$prev\" in\n";
  // When the word before the cursor is an option that wants a value, only that value is completed.
  // Options of kind "none" get an arm too, so the script returns there instead of suggesting
  // something else.
  for (const auto& [key, words] : steps.value_words)
    out << "    \"" << key << "\") _" << name << "_words " << words_name(words) << "; return ;;\n";
  out << "  esac\n"
      << "  local commands= options= many= words=\n"
      << "  local -a arguments=()\n"
      << "  case $command in\n";
  // One arm per command sets what can follow it; the code written after this picks from these
  // variables.
  for (const CommandEntry& entry : table)
    out << "    \"" << entry.path << "\") commands=\"" << joined(command_names(entry)) << "\" options=\""
        << joined(option_names(entry)) << "\" arguments=(" << joined(argument_kinds(entry))
        << ") many=" << (entry.many ? "1" : "") << " ;;\n";
  // Past the end of the list the last argument's kind is used again if it takes many. Options are
  // offered after a dash or when nothing else fits; commands come before arguments.
  out << "  esac\n"
      << "  # What goes in the argument now given: the next one, or more of the last.\n"
      << "  if ((args < ${#arguments[@]})); then\n"
      << "    words=${arguments[args]}\n"
      << "  elif [[ -n $many ]]; then\n"
      << "    words=${arguments[-1]}\n"
      << "  fi\n"
      << "  if [[ $cur == -* || ( -z $commands && ( -z $words || $words == none ) ) ]]; then\n"
      << "    _" << name << "_offer $options\n"
      << "  elif [[ -n $commands ]]; then\n"
      << "    _" << name << "_offer $commands\n"
      << "  else\n"
      << "    _" << name << "_words \"$words\"\n"
      << "  fi\n"
      << "}\n"
      << "complete -F _" << name << ' ' << name << '\n';
  return out.str();
}

// `text` inside '…' for zsh and bash.
std::string single_quoted(std::string_view text) {
  // A single quote cannot be escaped inside single quotes, so the string is closed, an escaped
  // quote added and the string reopened: it's becomes 'it'\''s'.
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// "name:description" for _describe, a colon in the name escaped.
std::string described(const std::string& word, const std::string& description) {
  // _describe splits at the first unescaped colon, so colons in the description can stay as they
  // are.
  std::string item;
  for (char c : word) item += c == ':' ? std::string("\\:") : std::string(1, c);
  return single_quoted(item + ":" + description);
}

// Follows the same steps as bash_script, but zsh arrays start at 1: words[1] is the program, the
// replay starts at 2, and the argument after `args` given ones is arguments[args + 1].
std::string zsh_script(const CLI::App& program) {
  const std::vector<CommandEntry> table = command_table(program);
  const Steps steps = steps_of(table);
  const std::string name = program.get_name();
  std::ostringstream out;
  // compinit looks for the #compdef tag on the first line of a file, so nothing may be written
  // before it. The (f) flag splits the program's answer at line ends, one slug each.
  out << "#compdef " << name << "\n"
      << "# zsh completion for " << name << ", written from its command table by `" << name << " completion zsh`.\n"
      << "_" << name << "_words() {\n"
      << "  case $1 in\n"
      << "    slugs)\n"
      << "      local -a slugs\n"
      << "      slugs=(${(f)\"$(${words[1]} installed-slugs 2>/dev/null)\"})\n"
      << "      compadd -a slugs ;;\n"
      << "    folders) _directories ;;\n"
      << "    shells) compadd";
  for (std::string_view shell : completion_shells) out << ' ' << shell;
  out << " ;;\n"
      << "    commands) compadd " << joined(command_names(table.front())) << " ;;\n"
      << "  esac\n"
      << "}\n\n"
      << "_" << name << "() {\n"
      << "  local command= skip= word i args=0\n"
      << "  for ((i = 2; i < CURRENT; i++)); do\n"
      << "    word=${words[i]}\n"
      << "    if [[ -n $skip ]]; then skip=; continue; fi\n"
      << "    case \"$command/$word\" in\n"
      << "      (" << quoted_patterns(steps.to_command) << ") command=${command:+$command }$word args=0 ;;\n"
      << "      (" << quoted_patterns(steps.valued) << ") skip=1 ;;\n"
      << "      (*/-*) ;;\n"
      << "      (*) args=$((args + 1)) ;;\n"
      << "    esac\n"
      << "  done\n"
      << "  case \"$command/${words[CURRENT-1]}\" in\n";
  // As in bash, a value being typed is settled first and the function returns.
  for (const auto& [key, words] : steps.value_words)
    out << "    (\"" << key << "\") _" << name << "_words " << words_name(words) << "; return ;;\n";
  out << "  esac\n"
      << "  local -a commands options arguments\n"
      << "  local many= argument=\n"
      << "  case $command in\n";
  // Commands and options become arrays of "name:description" items, which _describe reads by the
  // array's name.
  for (const CommandEntry& entry : table) {
    out << "    (\"" << entry.path << "\")\n      commands=(";
    for (const CLI::App* command : entry.commands)
      out << ' ' << described(command->get_name(), command->get_description());
    out << " )\n      options=(";
    for (const OptionEntry& option : entry.options)
      for (const std::string& option_name : option.names) out << ' ' << described(option_name, option.description);
    out << " )\n      arguments=(" << joined(argument_kinds(entry)) << ") many=" << (entry.many ? "1" : "") << " ;;\n";
  }
  // The closing test serves two ways of loading. Autoloaded, the file runs as the body of the
  // first call and must complete at once; sourced, it only registers the function with compdef.
  out << "  esac\n"
      << "  if (( args < ${#arguments} )); then\n"
      << "    argument=${arguments[args + 1]}\n"
      << "  elif [[ -n $many ]]; then\n"
      << "    argument=${arguments[-1]}\n"
      << "  fi\n"
      << "  if [[ ${words[CURRENT]} == -* || ( ${#commands} -eq 0 && ( -z $argument || $argument == none ) ) ]]; then\n"
      << "    _describe -t options option options\n"
      << "  elif (( ${#commands} )); then\n"
      << "    _describe -t commands command commands\n"
      << "  else\n"
      << "    _" << name << "_words $argument\n"
      << "  fi\n"
      << "}\n\n"
      << "if [[ $zsh_eval_context[-1] == loadautofunc ]]; then\n"
      << "  _" << name << " \"$@\"\n"
      << "else\n"
      << "  compdef _" << name << ' ' << name << "\n"
      << "fi\n";
  return out.str();
}

// `text` inside '…' for fish, where only \ and ' are special.
std::string fish_quoted(std::string_view text) {
  // Unlike in bash and zsh, a backslash works as an escape inside fish's single quotes, so it
  // needs escaping itself: a\b becomes 'a\\b'.
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\\' || c == '\'') quoted += '\\';
    quoted += c;
  }
  return quoted + "'";
}

// Returns the -a part of a `complete` line with its leading space, or "" when there is nothing to
// suggest. Commands in parentheses are run by fish when completion is asked for; the fixed lists
// are split at spaces.
std::string fish_words(Words words, const std::string& name, const std::vector<CommandEntry>& table) {
  switch (words) {
    case Words::slugs: return " -a '(__" + name + "_slugs)'";
    case Words::folders: return " -a '(__fish_complete_directories (commandline -ct))'";
    case Words::shells: {
      std::vector<std::string> shells(completion_shells.begin(), completion_shells.end());
      return " -a " + fish_quoted(joined(shells));
    }
    case Words::commands: return " -a " + fish_quoted(joined(command_names(table.front())));
    case Words::none: break;
  }
  return "";
}

std::string fish_script(const CLI::App& program) {
  const std::vector<CommandEntry> table = command_table(program);
  const Steps steps = steps_of(table);
  const std::string name = program.get_name();
  // The generated function that the conditions below call; its exit status tells fish whether a
  // rule applies.
  const std::string at = "__" + name + "_at";
  std::ostringstream out;
  // `commandline -opc` gives the words before the one being typed; the first is the program and is
  // dropped, so the replay sees the same words as in the other shells.
  out << "# fish completion for " << name << ", written from its command table by `" << name << " completion fish`.\n"
      << "function " << at
      << " --description 'Whether the commands named so far are $argv[1], and their arguments given number $argv[2] "
         "or, with a third argument, more'\n"
      << "    set -l command ''\n"
      << "    set -l args 0\n"
      << "    set -l skip 0\n"
      << "    set -l words (commandline -opc)\n"
      << "    set -e words[1]\n"
      << "    for word in $words\n"
      << "        if test $skip = 1\n"
      << "            set skip 0\n"
      << "            continue\n"
      << "        end\n"
      << "        switch \"$command/$word\"\n"
      << "            case";
  for (const std::string& key : steps.to_command) out << ' ' << fish_quoted(key);
  // The trim removes the space in front of the first command: "" and "pack" give "pack", then
  // "export" gives "pack export".
  out << "\n                set command (string trim -- \"$command $word\")\n"
      << "                set args 0\n"
      << "            case";
  for (const std::string& key : steps.valued) out << ' ' << fish_quoted(key);
  out << "\n                set skip 1\n"
      << "            case '*/-*'\n"
      << "            case '*'\n"
      << "                set args (math $args + 1)\n"
      << "        end\n"
      << "    end\n"
      << "    test \"$command\" = \"$argv[1]\"; or return 1\n"
      << "    set -q argv[2]; or return 0\n"
      << "    test $args -eq $argv[2]; or begin; set -q argv[3]; and test $args -gt $argv[2]; end\n"
      << "end\n\n"
      << "function __" << name << "_slugs --description 'The installed plug-ins, as the program typed lists them'\n"
      << "    set -l program (commandline -opc)[1]\n"
      << "    $program installed-slugs 2>/dev/null\n"
      << "end\n\n"
      << "complete -c " << name << " -f\n";
  for (const CommandEntry& entry : table) {
    // Quoted twice, because fish parses the condition again when it runs it: the inner quotes keep
    // "pack export" one parameter, the outer ones keep the whole condition one word.
    const std::string when = " -n " + fish_quoted(at + " " + fish_quoted(entry.path));
    for (const CLI::App* command : entry.commands)
      out << "complete -c " << name << when << " -a " << fish_quoted(command->get_name()) << " -d "
          << fish_quoted(command->get_description()) << '\n';
    for (const OptionEntry& option : entry.options) {
      out << "complete -c " << name << when;
      // Fish wants names without dashes: "--help" becomes "-l help" and "-h" becomes "-s h".
      for (const std::string& option_name : option.names)
        out << (option_name.starts_with("--") ? " -l " + option_name.substr(2) : " -s " + option_name.substr(1));
      // -x says that a value must follow and that files are not suggested for it.
      if (!option.value.empty()) out << " -x" << fish_words(option.words, name, table);
      out << " -d " << fish_quoted(option.description) << '\n';
    }
    // `i` is both the argument's index and the number of arguments already given when it is typed,
    // so skipped ones still count.
    for (std::size_t i = 0; i < entry.arguments.size(); ++i) {
      if (entry.argument_words[i] == Words::none) continue;
      // With two arguments, the last taking many, i = 1 writes "1 more", and the rule holds for
      // one argument given, two, and so on.
      const bool more = entry.many && i + 1 == entry.arguments.size();
      out << "complete -c " << name << " -n "
          << fish_quoted(at + " " + fish_quoted(entry.path) + " " + std::to_string(i) + (more ? " more" : ""))
          << fish_words(entry.argument_words[i], name, table) << '\n';
    }
  }
  return out.str();
}

// `text` as man(7) text: backslashes doubled, and a line that would start
// with a control character made plain.
std::string roff(std::string_view text) {
  // A hyphen becomes \- so that option names come out with a plain minus that can be copied and
  // searched for. The zero-width \& goes before a dot or quote at a line start, where roff would
  // read a request.
  std::string escaped;
  bool line_start = true;
  for (char c : text) {
    if (line_start && (c == '.' || c == '\'')) escaped += "\\&";
    if (c == '\\')
      escaped += "\\e";
    else if (c == '-')
      escaped += "\\-";
    else
      escaped += c;
    line_start = c == '\n';
  }
  return escaped;
}

// The result already holds font escapes, so it must not go through roff again; only the names
// inside it do.
std::string usage_of(const CommandEntry& entry, const std::string& program) {
  std::string usage = "\\fB" + roff(program + (entry.path.empty() ? "" : " " + entry.path)) + "\\fR";
  if (!entry.options.empty()) usage += " [\\fIOPTIONS\\fR]";
  if (!entry.commands.empty()) usage += " \\fICOMMAND\\fR";
  for (const CLI::Option* argument : entry.arguments) {
    const std::string word =
        "\\fI" + roff(argument->get_name()) + "\\fR" + (argument->get_expected_max() > 1 ? "..." : "");
    // An optional argument is put in brackets with its dots inside: [SLUG...] against SLUG... for
    // a required one.
    usage += argument->get_required() ? " " + word : " [" + word + "]";
  }
  return usage;
}

// .TP takes the next line as the tag and what follows as the indented text, so all spellings and
// the value's name have to stay on one line.
void write_options(std::ostream& out, const std::vector<OptionEntry>& options) {
  for (const OptionEntry& option : options) {
    out << ".TP\n";
    std::vector<std::string> names;
    for (const std::string& option_name : option.names) names.push_back("\\fB" + roff(option_name) + "\\fR");
    out << joined(names, ", ") << (option.value.empty() ? "" : " \\fI" + roff(option.value) + "\\fR") << '\n'
        << roff(option.description) << '\n';
  }
}

}  // namespace

// Anything but "zsh" and "fish" gets the bash script, so a shell added to completion_shells needs
// a branch here as well.
std::string completion_script(const CLI::App& program, std::string_view shell) {
  if (shell == "zsh") return zsh_script(program);
  if (shell == "fish") return fish_script(program);
  return bash_script(program);
}

std::string manual_page(const CLI::App& program, std::string_view version) {
  const std::vector<CommandEntry> table = command_table(program);
  const std::string name = program.get_name();
  std::ostringstream out;
  std::string upper = name;
  // std::toupper is undefined for negative values, which a plain char can have, hence the cast
  // through unsigned char.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The third field of .TH, the date, is left empty, so the page depends only on the command tree
  // and the version.
  out << ".TH " << upper << " 1 \"\" \"" << roff(name) << ' ' << roff(version) << "\" \"User Commands\"\n"
      << ".nh\n"  // option names are not to be hyphenated
      << ".ad l\n"
      << ".SH NAME\n"
      << roff(name) << " \\- " << roff(program.get_description()) << '\n'
      << ".SH SYNOPSIS\n"
      << usage_of(table.front(), name) << '\n'
      << ".SH DESCRIPTION\n"
      << roff(program.get_footer()) << '\n'
      << ".SH OPTIONS\n";
  write_options(out, table.front().options);
  out << ".SH COMMANDS\n";
  // Starts after the program's own row. Each remaining row is a command below another, so
  // get_parent() is not null in the loop.
  for (auto entry = table.begin() + 1; entry != table.end(); ++entry) {
    out << ".SS " << usage_of(*entry, name) << '\n' << roff(entry->app->get_description()) << '\n';
    // A command is given its parent's footer when it has none of its own.
    if (const std::string footer = entry->app->get_footer(); footer != entry->app->get_parent()->get_footer())
      out << ".PP\n" << roff(footer) << '\n';
    for (const CLI::Option* argument : entry->arguments)
      out << ".TP\n\\fI" << roff(argument->get_name()) << "\\fR\n" << roff(argument->get_description()) << '\n';
    // Only the command's own options: with five in the list and own_options at 2, the first two
    // are printed. The others belong to the commands above.
    write_options(out, {entry->options.begin(), entry->options.begin() + entry->own_options});
  }
  return out.str();
}

}  // namespace ta::cli
