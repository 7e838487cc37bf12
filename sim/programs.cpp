#include "sim/programs.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/no_destroy.h"
#include "platform/settings.h"

namespace sim {

namespace {

constexpr int kNotRun = 127;

std::string join(const std::vector<std::string>& argv) {
    std::string s;
    for (const auto& a : argv) {
        if (!s.empty()) s += ' ';
        s += a;
    }
    return s;
}

bool plain_words(const std::string& cmd) {
    // Shell syntax (quotes, redirection, substitution, chaining) is not simulated.
    return cmd.find_first_of("\"'`$;&|<>()\\*?[]{}~\n") == std::string::npos;
}

bool valid_env_name(const std::string& name) {
    // A name holding = would come back split in the wrong place: a=b set to c is read as a with
    // the value b=c.
    return !name.empty() && name.find_first_of("= \t\r\n") == std::string::npos;
}

}  // namespace

Programs::Programs(platform::ProgramBackend* real) : real_(real) {}

void Programs::configure(const std::string& bootenv_file, const std::string& command_log,
                         bool run_net_commands) {
    std::lock_guard<std::recursive_mutex> l(mu_);
    bootenv_file_ = bootenv_file;
    command_log_ = command_log;
    run_net_ = run_net_commands;
}

void Programs::configure_from_settings() {
    configure(settings::str("sim.bootenv_file"), settings::str("sim.command_log"),
              settings::num("sim.run_net_commands") != 0);
}

void Programs::set_handler(const std::string& program, Handler h) {
    std::lock_guard<std::recursive_mutex> l(mu_);
    if (h)
        handlers_[program] = std::move(h);
    else
        handlers_.erase(program);
}

void Programs::log_line(const std::string& line) {
    // Opened and closed for each line, so a reader finds it in the file at once. Callers hold mu_.
    std::ofstream(command_log_, std::ios::app) << line << '\n';
}

void Programs::record(const std::string& line) {
    std::lock_guard<std::recursive_mutex> l(mu_);
    log_line(line);
}

std::vector<std::string> Programs::command_log() const {
    std::lock_guard<std::recursive_mutex> l(mu_);
    std::vector<std::string> lines;
    std::ifstream in(command_log_);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::map<std::string, std::string> Programs::bootenv() const {
    std::lock_guard<std::recursive_mutex> l(mu_);
    std::map<std::string, std::string> env;
    std::ifstream in(bootenv_file_);
    for (std::string line; std::getline(in, line);) {
        const auto eq = line.find('=');
        // The first = splits, so bootargs=console=x keeps console=x as its value. Lines without a
        // name are skipped, and a later duplicate wins.
        if (eq != std::string::npos && eq > 0) env[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return env;
}

bool Programs::write_bootenv(const std::map<std::string, std::string>& env) {
    // Written aside and renamed over the old file, so a reader sees either the old or the new
    // contents. The inner block closes the stream, which flushes the data, before the rename.
    const std::string tmp = bootenv_file_ + ".tmp";
    {
        std::ofstream out(tmp, std::ios::trunc);
        if (!out) return false;
        for (const auto& [k, v] : env) out << k << '=' << v << '\n';
        if (!out) return false;
    }
    return std::rename(tmp.c_str(), bootenv_file_.c_str()) == 0;
}

// fw_printenv [-n] [name...]: "name=value" lines (the value alone with -n).
int Programs::fw_printenv(const std::vector<std::string>& argv, std::string* out) {
    const auto env = bootenv();
    std::string text;
    bool value_only = false;
    int status = 0;
    size_t i = 1;
    if (i < argv.size() && argv[i] == "-n") {
        value_only = true;
        ++i;
    }
    // Without names the whole environment is printed as name=value, even after -n.
    if (i == argv.size()) {
        for (const auto& [k, v] : env) text += k + "=" + v + "\n";
    }
    for (; i < argv.size(); ++i) {
        auto it = env.find(argv[i]);
        if (it == env.end()) {
            status = 1;  // "## Error: "name" not defined" goes to standard error on the board
            continue;
        }
        text += value_only ? it->second + "\n" : it->first + "=" + it->second + "\n";
    }
    if (out) *out += text;
    return status;
}

// fw_setenv name [value...]: sets the variable (words joined by blanks), or
// deletes it without a value.
int Programs::fw_setenv(const std::vector<std::string>& argv) {
    if (argv.size() < 2 || !valid_env_name(argv[1])) return 1;
    auto env = bootenv();
    // An empty word still counts as a value: fw_setenv x "" stores x=, while fw_setenv x removes
    // it.
    if (argv.size() == 2) {
        env.erase(argv[1]);
    } else {
        std::vector<std::string> words(argv.begin() + 2, argv.end());
        const std::string value = join(words);
        // A line break in the value would be read back as the start of another line.
        if (value.find_first_of("\r\n") != std::string::npos) return 1;
        env[argv[1]] = value;
    }
    return write_bootenv(env) ? 0 : 1;
}

int Programs::dispatch(const std::vector<std::string>& argv, std::string* out) {
    if (argv.empty()) return -1;
    const std::string& prog = argv[0];
    Handler h;
    {
        // The mutex has to be recursive here, because the fw_ calls lock it again in bootenv().
        std::lock_guard<std::recursive_mutex> l(mu_);
        if (prog == "fw_printenv") return fw_printenv(argv, out);
        if (prog == "fw_setenv") {
            log_line(join(argv));
            return fw_setenv(argv);
        }
        log_line(join(argv));
        auto it = handlers_.find(prog);
        // Copied so that a slow handler runs without holding up other threads on the lock.
        if (it != handlers_.end()) h = it->second;
    }
    if (h) return h(argv, out);
    if ((prog == "ifconfig" || prog == "route") && run_net_ && real_) return real_->run(argv, out);
    if (prog == "ifconfig" || prog == "route" || prog == "rm" || prog == "ping" ||
        prog == "/usr/sbin/upgrade")
        return 0;
    return kNotRun;
}

int Programs::run(const std::vector<std::string>& argv, std::string* out) {
    return dispatch(argv, out);
}

int Programs::run_shell(const std::string& command, std::string* out) {
    if (!plain_words(command)) {
        std::lock_guard<std::recursive_mutex> l(mu_);
        log_line("sh -c " + command + "   # not run on the simulated board");
        return kNotRun;
    }
    std::vector<std::string> argv;
    std::istringstream words(command);
    for (std::string w; words >> w;) argv.push_back(w);
    if (argv.empty()) return 0;
    return dispatch(argv, out);
}

pid_t Programs::spawn(const std::vector<std::string>& argv) {
    const int status = dispatch(argv, nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(status & 0xFF);
    return pid;
}

Programs& programs() {
    // real_ is fixed at the first call. install_board makes that call before it sets this object
    // as the program backend.
    static platform::NoDestroy<Programs> p(platform::program_backend());
    return p.get();
}

}  // namespace sim
