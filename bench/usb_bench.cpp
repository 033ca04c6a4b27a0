// VKUSB_Transceive round trips with one simulated reader, on a bus that answers
// an idle read at once (real:0, Immediate) and on one that behaves like a real
// bus (real:1, Real: a read with nothing waiting waits out its time-out), with
// a reader that answers at once or 250 us after the request (turnaround:),
// against the raw exchange of the same bytes through libusb (one OUT and one IN
// bulk transfer) in the same run. Each row also counts the bulk transfers per
// exchange.
//
// `--baseline=PATH` measures a second build of the simulated library (such as
// today's main's libvkusb_sim.so) in the same run, as the rows ".../baseline".
#include "ratio_reporter.h"

#include <usbsim/usbsim.h>
#include <vkusb_api.h>

#include <libusb-1.0/libusb.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::uint32_t kReaderId = 0x4711;
constexpr char kInterface[] = "NUBO-RCI2";
constexpr std::size_t kRequestLength = 9;
constexpr std::size_t kAnswerLength = 16;
constexpr std::size_t kReplyRoom = 256;
// The call record is emptied every so many exchanges, outside the timing.
constexpr benchmark::IterationCount kRecordBatch = 1024;

std::string g_baseline;

usbsim::ReaderProfile readerProfile(usbsim::BusTiming timing) {
    usbsim::ReaderProfile profile;
    profile.vendor = VKUSB_VENDOR_ID;
    profile.product = 2;
    profile.strings = {{1, "4711"}, {3, "KRN-SIM"}, {5, "ID KRN.SIM200-U"}, {6, "NUBO RCI2"}};
    profile.timing = timing;
    return profile;
}

// A reader that answers every request with 16 bytes made from it, `turnaround`
// after the request.
int plugReader(usbsim::BusTiming timing, std::chrono::microseconds turnaround) {
    usbsim::reset();
    const int reader = usbsim::plug(readerProfile(timing));
    usbsim::setHandler(reader, [turnaround](const std::vector<std::uint8_t>& out) {
        if (turnaround.count() > 0) std::this_thread::sleep_for(turnaround);
        std::vector<std::uint8_t> answer(kAnswerLength, out.empty() ? 0 : out[0]);
        answer[0] = static_cast<std::uint8_t>(kAnswerLength);
        return usbsim::Reply(answer);
    });
    return reader;
}

// Counts the bulk transfers of the timed loop, emptying the record in batches.
class TransferCount {
  public:
    void batch(benchmark::State& state, benchmark::IterationCount done) {
        if (done % kRecordBatch != 0) return;
        state.PauseTiming();
        take();
        state.ResumeTiming();
    }
    void finish(benchmark::State& state) {
        take();
        state.counters["transfers/exchange"] =
            static_cast<double>(transfers_) / static_cast<double>(state.iterations());
    }

  private:
    void take() {
        transfers_ += usbsim::callCount(usbsim::Fn::BulkTransfer);
        usbsim::clearCalls();
    }
    std::size_t transfers_ = 0;
};

// The reader of a row: its bus timing (range 0) and turnaround in us (range 1).
int plugReader(const benchmark::State& state) {
    return plugReader(state.range(0) == 0 ? usbsim::BusTiming::Immediate : usbsim::BusTiming::Real,
                      std::chrono::microseconds(state.range(1)));
}

void rows(benchmark::internal::Benchmark* b) {
    b->ArgNames({"real", "turnaround"})->Args({0, 0})->Args({1, 0})->Args({1, 250})->UseRealTime();
}

void BM_RawExchange(benchmark::State& state) {
    plugReader(state);
    if (libusb_init(nullptr) != 0) {
        state.SkipWithError("libusb_init failed");
        return;
    }
    libusb_device** list = nullptr;
    libusb_device_handle* handle = nullptr;
    if (libusb_get_device_list(nullptr, &list) != 1 || libusb_open(list[0], &handle) != 0) {
        state.SkipWithError("no reader");
    } else {
        libusb_claim_interface(handle, 0);
        std::vector<std::uint8_t> request(kRequestLength, 0x31);
        std::vector<std::uint8_t> reply(kReplyRoom);
        usbsim::clearCalls();
        TransferCount count;
        benchmark::IterationCount done = 0;
        for (auto _ : state) {
            int moved = 0;
            libusb_bulk_transfer(handle, 0x02, request.data(), static_cast<int>(request.size()), &moved,
                                 1000);
            libusb_bulk_transfer(handle, 0x81, reply.data(), static_cast<int>(reply.size()), &moved, 1000);
            if (moved != static_cast<int>(kAnswerLength)) state.SkipWithError("unexpected reply");
            count.batch(state, ++done);
        }
        count.finish(state);
        libusb_release_interface(handle, 0);
        libusb_close(handle);
    }
    if (list != nullptr) libusb_free_device_list(list, 1);
    libusb_exit(nullptr);
    usbsim::reset();
}

void transceiveWith(benchmark::State& state, const char* path) {
    plugReader(state);
    vkusbtest::VkUsbApi usb;
    if (const std::string error = vkusbtest::loadApi(path, usb); !error.empty()) {
        state.SkipWithError(error.c_str());
        return;
    }
    usb.setPara(-1, "HOTPLUG-SUSPEND", "1");
    const int handle = usb.Scan(VKUSB_SCAN_ALL, nullptr) == 0 ? usb.OpenDevice(kReaderId) : -1;
    if (handle <= 0) {
        state.SkipWithError("the reader does not open");
    } else {
        char iface[sizeof kInterface];
        std::memcpy(iface, kInterface, sizeof kInterface);
        std::vector<std::uint8_t> request(kRequestLength, 0x31);
        std::vector<std::uint8_t> reply(kReplyRoom);
        auto exchange = [&] {
            return usb.Transceive(handle, iface, 0, request.data(), static_cast<int>(request.size()),
                                  reply.data(), static_cast<int>(reply.size()));
        };
        exchange(); // the first exchange after opening, outside the timing
        usbsim::clearCalls();
        TransferCount count;
        benchmark::IterationCount done = 0;
        for (auto _ : state) {
            if (exchange() != static_cast<int>(kAnswerLength)) state.SkipWithError("unexpected reply");
            count.batch(state, ++done);
        }
        count.finish(state);
        usb.CloseDevice(handle);
    }
    vkusbtest::unloadApi(path, usb);
    usbsim::reset();
}

void BM_Transceive(benchmark::State& state) {
    transceiveWith(state, "libvkusb_sim.so");
}

void BM_TransceiveBaseline(benchmark::State& state) {
    transceiveWith(state, g_baseline.c_str());
}

BENCHMARK(BM_RawExchange)->Apply(rows);
BENCHMARK(BM_Transceive)->Apply(rows);

} // namespace

int main(int argc, char** argv) {
    // Our own option, taken out before Google Benchmark reads the rest.
    const std::string option = "--baseline=";
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], option.c_str(), option.size()) == 0)
            g_baseline = argv[i] + option.size();
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    const char* kRows[] = {"real:0/turnaround:0", "real:1/turnaround:0", "real:1/turnaround:250"};
    const double kTargets[] = {0.3, 0.3, 0.9};
    auto name = [](const char* program, const char* row) {
        return std::string(program) + "/" + row + "/real_time";
    };
    std::vector<vkbench::Ratio> ratios;
    for (std::size_t i = 0; i < std::size(kRows); ++i)
        ratios.push_back({name("BM_RawExchange", kRows[i]), name("BM_Transceive", kRows[i]), kTargets[i]});
    if (!g_baseline.empty()) {
        benchmark::RegisterBenchmark("BM_TransceiveBaseline", BM_TransceiveBaseline)->Apply(rows);
        for (std::size_t i = 0; i < std::size(kRows); ++i) {
            ratios.push_back(
                {name("BM_RawExchange", kRows[i]), name("BM_TransceiveBaseline", kRows[i]), kTargets[i]});
            ratios.push_back({name("BM_TransceiveBaseline", kRows[i]), name("BM_Transceive", kRows[i]), 1.0});
        }
    }
    return vkbench::runWithRatios(argc, argv, std::move(ratios));
}
