// Paired timing of whole commands: every round runs each command once, in an order that turns
// from round to round, after an untimed preparation, so that a machine whose speed drifts slows
// all of them alike. Prints for each command its median and mean wall time, the median over the
// rounds of its time divided by the first command's in the same round, and the same over the
// second command's (where one program is held against another as well as against the floor).
//   pair RUNS PREPARE LABEL=COMMAND...
// A command is split at spaces and run without a shell; PREPARE is run by the shell ("true"
// for nothing).
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct command {
    std::string label;
    std::vector<std::string> words;
    std::vector<double> times;  // seconds, one a round
};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Runs the command once with its output thrown away; its wall time, or a negative number if it
// failed.
double run(command& c)
{
    std::vector<char*> argv;
    for (std::string& w : c.words) argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid;
    const bool spawned = posix_spawnp(&pid, argv[0], &quiet, nullptr, argv.data(), environ) == 0;
    int status = 0;
    const bool reaped = spawned && waitpid(pid, &status, 0) == pid;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    posix_spawn_file_actions_destroy(&quiet);
    return reaped && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: pair RUNS PREPARE LABEL=COMMAND...\n");
        return 2;
    }
    const int runs = std::atoi(argv[1]);
    const std::string prepare = argv[2];
    std::vector<command> commands;
    for (int i = 3; i < argc; ++i) {
        const std::string arg = argv[i];
        const std::size_t eq = arg.find('=');
        command c{arg.substr(0, eq), {}, {}};
        std::istringstream words(arg.substr(eq + 1));
        for (std::string w; words >> w;) c.words.push_back(w);
        commands.push_back(c);
    }
    const int n = static_cast<int>(commands.size());
    const int warmup = std::max(3, runs / 20);
    for (int round = -warmup; round < runs; ++round)
        for (int k = 0; k < n; ++k) {
            command& c = commands[((round + warmup) + k) % n];
            if (std::system(prepare.c_str()) != 0) {
                std::fprintf(stderr, "pair: the preparation failed: %s\n", prepare.c_str());
                return 1;
            }
            const double t = run(c);
            if (t < 0) {
                std::fprintf(stderr, "pair: %s failed\n", c.label.c_str());
                return 1;
            }
            if (round >= 0) c.times.push_back(t);
        }
    const auto paired = [&](const command& c, const command& base) {
        std::vector<double> ratios;
        for (int r = 0; r < runs; ++r) ratios.push_back(c.times[r] / base.times[r]);
        return median(ratios);
    };
    std::printf("%-10s %10s %10s %12s %12s\n", "command", "median us", "mean us", "to first", "to second");
    for (const command& c : commands) {
        double mean = 0;
        for (double t : c.times) mean += t / runs;
        std::printf("%-10s %10.0f %10.0f %12.3f %12.3f\n", c.label.c_str(), median(c.times) * 1e6, mean * 1e6,
                    paired(c, commands[0]), paired(c, commands[n > 1 ? 1 : 0]));
    }
    return 0;
}
