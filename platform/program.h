// Program seam: shell programs the board runs (boot environment tools, ifconfig,
// route, rm, ping, the upgrader, the console's "sys" command). On the board they
// are forked and executed; the simulated board installs stand-ins that record
// them instead, so nothing here ever changes the host's network or boot settings.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace platform {

class ProgramBackend {
public:
    virtual ~ProgramBackend() = default;
    // Runs argv[0] with its arguments (no shell), waits, returns the exit
    // status (or -1 when it could not run); standard output goes to *out when given.
    virtual int run(const std::vector<std::string>& argv, std::string* out) = 0;
    // Runs one command line through /bin/sh -c: only for the console's "sys"
    // command, where running what the operator typed is the job.
    virtual int run_shell(const std::string& command, std::string* out) = 0;
    // Starts argv without waiting; returns the child's pid or -1.
    virtual pid_t spawn(const std::vector<std::string>& argv) = 0;
};

// nullptr restores the Linux backend.
void set_program_backend(ProgramBackend* backend);
ProgramBackend* program_backend();

int prog_run(const std::vector<std::string>& argv, std::string* out = nullptr);
int prog_shell(const std::string& command, std::string* out = nullptr);
pid_t prog_spawn(const std::vector<std::string>& argv);

}  // namespace platform
