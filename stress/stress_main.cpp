// vk_stress: drives the handles of one library family from several threads at
// once, in random interleavings under a fixed seed, against simulated devices
// that answer late, lose answers, repeat them, add bytes behind them and drop
// their connections, and checks what the libraries promise: every success
// hands over the answer its own request is owed (or, where a library may hand
// over another request's, exactly what the device sent for the requests of
// that line, handle or reader), no crash and no sanitizer
// report, every result a documented code, no handle handed out again once
// closed or while its end runs, no call past its time-out, and every
// descriptor and thread back once everything is closed (README.md).
//
//   vk_stress --family com|tcp|usb|krn|tcl|board [--seed S] [--threads N]
//             [--seconds T] [--operations K] [--margin-ms M] [--verbose]
//
// Each thread draws its operations from its own random sequence, seeded from
// the seed and the thread's index, so the same seed replays the same choices
// (the operating system's timing still varies). The run ends after T seconds,
// once every thread made K operations, or at the first broken promise. A call
// that has not returned M ms after its limit (its own time-out times the calls
// running on its lane at once) is reported and the program aborts. --verbose
// adds a table of the calls made: how often, how often they failed, their mean
// and longest time. Exit status 0 when every promise held, 1 otherwise, 2 for
// bad usage.
#include "families.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using namespace vkstress;

[[noreturn]] void usage(const std::string& message) {
    std::fprintf(
        stderr,
        "vk_stress: %s\nusage: vk_stress --family com|tcp|usb|krn|tcl|board [--seed S] [--threads N] "
        "[--seconds T] [--operations K] [--margin-ms M] [--verbose]\n",
        message.c_str());
    std::exit(2);
}

double number(const char* text, double low, double high, const std::string& what) {
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(text, &end);
    if (errno != 0 || end == text || *end != '\0' || value < low || value > high)
        usage("bad value for " + what);
    return value;
}

Options parse(int argc, char** argv) {
    Options o;
    bool family = false;
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (name == "--verbose") {
            o.verbose = true;
            continue;
        }
        if (i + 1 >= argc) usage("missing value for " + name);
        const char* value = argv[++i];
        if (name == "--family") {
            const std::string v = value;
            family = true;
            if (v == "com")
                o.family = Family::Com;
            else if (v == "tcp")
                o.family = Family::Tcp;
            else if (v == "usb")
                o.family = Family::Usb;
            else if (v == "krn")
                o.family = Family::Krn;
            else if (v == "tcl")
                o.family = Family::Tcl;
            else if (v == "board")
                o.family = Family::Board;
            else
                usage("--family takes com, tcp, usb, krn, tcl or board");
        } else if (name == "--seed") {
            o.seed = std::strtoull(value, nullptr, 10);
            number(value, 0, 1.8e19, name);
        } else if (name == "--threads") {
            o.threads = static_cast<int>(number(value, 1, 64, name));
        } else if (name == "--seconds") {
            o.seconds = number(value, 0.1, 86400, name);
        } else if (name == "--operations") {
            o.operations = static_cast<long>(number(value, 1, 1e9, name));
        } else if (name == "--margin-ms") {
            o.margin = Millis(static_cast<long>(number(value, 100, 600000, name)));
        } else {
            usage("unknown option " + name);
        }
    }
    if (!family) usage("--family is required");
    return o;
}

void runFamily(Run& run) {
    switch (run.options().family) {
    case Family::Com: runCom(run); break;
    case Family::Tcp: runTcp(run); break;
    case Family::Usb: runUsb(run); break;
    case Family::Krn: runKrn(run); break;
    case Family::Tcl: runTcl(run); break;
    case Family::Board: runBoard(run); break;
    }
}

} // namespace

int main(int argc, char** argv) {
    const Options options = parse(argc, argv);
    const std::string family(familyName(options.family));
    std::printf("stress %s: seed %llu, %d threads, %.1f s%s\n", family.c_str(),
                static_cast<unsigned long long>(options.seed), options.threads, options.seconds,
                options.operations > 0
                    ? (", at most " + std::to_string(options.operations) + " operations per thread").c_str()
                    : "");
    std::fflush(stdout);

    const auto start = Clock::now();
    Run run(options, codeBook(options.family));
    const Holdings before = Holdings::now();
    runFamily(run);
    // The libraries may end threads and close descriptors a moment after the
    // calls that ended their use have returned.
    expectReturned(run, before, Millis(kSanitized ? 10000 : 5000));

    std::string codes;
    for (const auto& [code, count] : run.failures())
        codes += (codes.empty() ? "" : ", ") + std::to_string(code) + " x" + std::to_string(count);
    const auto list = [](const std::map<std::string, long>& counts) {
        std::string text;
        for (const auto& [name, count] : counts)
            text += (text.empty() ? "" : ", ") + name + " x" + std::to_string(count);
        return text.empty() ? std::string("none") : text;
    };
    long elsewhere = 0;
    for (const auto& [reason, count] : run.matchedElsewhere())
        elsewhere += count;
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf(
        "stress %s: seed %llu, %d threads, %.1f s, %ld operations, %ld calls, %ld successes compared with "
        "their "
        "own answer, %ld matched to another request's (%s), failures %s, faults provoked %s; %ld broken "
        "promises\n",
        family.c_str(), static_cast<unsigned long long>(options.seed), options.threads, took,
        run.operations(), run.calls(), run.compared(), elsewhere, list(run.matchedElsewhere()).c_str(),
        codes.empty() ? "none" : codes.c_str(), list(run.faults()).c_str(), run.brokenCount());

    if (options.verbose) {
        std::printf("%-36s %9s %9s %9s %9s\n", "call", "calls", "failed", "mean ms", "longest");
        for (const auto& [name, s] : run.stats())
            std::printf("%-36s %9ld %9ld %9.2f %9.1f\n", name.c_str(), s.calls, s.failures,
                        s.calls > 0 ? static_cast<double>(s.totalNs) / s.calls / 1e6 : 0.0,
                        s.longestNs / 1e6);
    }
    return run.brokenCount() == 0 ? 0 : 1;
}
