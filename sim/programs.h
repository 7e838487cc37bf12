// Stand-ins for the shell programs the board runs. The boot environment is a
// file ("name=value" lines); network, file and upgrade commands are recorded
// one per line in the command log and not run, so nothing here touches the
// host's network or boot settings. With run_net_commands set, ifconfig and
// route are run for real (only for tests inside their own network namespace).
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/program.h"

namespace sim {

class Programs final : public platform::ProgramBackend {
public:
    // real: the backend that runs programs for real (run_net_commands).
    explicit Programs(platform::ProgramBackend* real = nullptr);

    int run(const std::vector<std::string>& argv, std::string* out) override;
    // Only plain words: the command is split at blanks and served by the same
    // stand-ins; anything else is recorded and not run.
    int run_shell(const std::string& command, std::string* out) override;
    pid_t spawn(const std::vector<std::string>& argv) override;

    void configure(const std::string& bootenv_file, const std::string& command_log, bool run_net_commands);
    void configure_from_settings();

    // A stand-in for one program (by argv[0], e.g. "/usr/sbin/upgrade"); it gets
    // the whole argv and returns the exit status. Spawned programs use it too
    // (their child exits with that status at once).
    using Handler = std::function<int(const std::vector<std::string>& argv, std::string* out)>;
    void set_handler(const std::string& program, Handler h);

    // Appends one line to the command log (stand-ins of other calls the
    // board makes on its host).
    void record(const std::string& line);

    // Boot environment file access (tests, stand-ins).
    std::map<std::string, std::string> bootenv() const;
    std::vector<std::string> command_log() const;  // the log's lines

private:
    int dispatch(const std::vector<std::string>& argv, std::string* out);
    void log_line(const std::string& line);
    int fw_printenv(const std::vector<std::string>& argv, std::string* out);
    int fw_setenv(const std::vector<std::string>& argv);
    bool write_bootenv(const std::map<std::string, std::string>& env);

    platform::ProgramBackend* real_;
    mutable std::recursive_mutex mu_;
    std::string bootenv_file_ = "e1board-bootenv.txt";
    std::string command_log_ = "e1board-commands.log";
    bool run_net_ = false;
    std::map<std::string, Handler> handlers_;
};

Programs& programs();

}  // namespace sim
