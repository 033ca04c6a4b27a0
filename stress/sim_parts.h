// What the families that talk to simulated KRN readers share: the echo
// command, requests for it, the simulator's misbehaviour drawn at random, and a
// short directory for the serial library's port links.
#ifndef VKSTRESS_SIM_PARTS_H
#define VKSTRESS_SIM_PARTS_H

#include "harness.h"

#include <krnsim/simulator.h>

#include <optional>
#include <string>

namespace vkstress {

// The command the simulated readers echo: its reply carries the request's data.
inline constexpr std::uint8_t kEchoCommand = 0xB2;
inline constexpr std::uint8_t kBusAddress = krnsim::Reader::kDefaultBusAddress;

// Makes `reader` echo kEchoCommand.
void installEcho(krnsim::Reader& reader);

// One echo request: its data (run.uniqueTag(), then up to 27 random bytes),
// its whole frame, and the whole reply frame the reader owes it, made with the
// simulator's own frame code.
struct Echo {
    krnsim::Bytes data;
    krnsim::Bytes request;
    krnsim::Bytes reply;
};
inline constexpr std::size_t kTagLength = 5;
Echo makeEcho(Worker& worker);
// The request frame of makeEcho (5 to 32 data bytes).
krnsim::Bytes echoRequest(Worker& worker);

// What the simulated reader does with one echo request instead of answering
// it at once.
struct Trouble {
    enum class Kind : std::uint8_t { None, Late, Lost, Twice, Surplus, Close, Reset, CloseAfter };
    Kind kind = Kind::None;
    Millis holdBack{0};   // Late: the answer goes out this long after the request came
    bool aside = false;   // Late: the reader answers later requests meanwhile (else they wait behind it)
    krnsim::Bytes extra;  // Surplus: bytes sent right behind the answer, in the same write
    std::size_t kept = 0; // CloseAfter: bytes of the answer sent before the line ends
    // The fault that makes the reader do it; none for Kind::None.
    std::optional<krnsim::Fault> fault() const;
    const char* name() const;
    // The reader ends the line (a pty hangs up, a connection closes or resets).
    bool endsLine() const { return kind == Kind::Close || kind == Kind::Reset || kind == Kind::CloseAfter; }
};
// With probability `chance` a trouble, else none. A late answer is held back
// from `holdBackLeast` to `holdBackMost`: the caller picks the range later
// than every reply time-out it sets and within the window every one of them
// drops; half of them aside. A duplicate follows its answer at once, surplus
// bytes in the same write.
Trouble drawTrouble(Worker& worker, double chance, Millis holdBackLeast, Millis holdBackMost);
// Queues one misbehaviour of the simulated reader for its next reply: the
// connection dropped (closed or reset; a pseudo-terminal hangs up), a reply
// late by up to twice `timeout` or none at all. Clears its request log now and
// then, which would otherwise grow through a long run.
void queueTrouble(Worker& worker, krnsim::Reader& reader, Millis timeout);
// Drops the connection at the next reply.
void queueDrop(Worker& worker, krnsim::Reader& reader);

// A directory for the serial library's prefix: it opens at most 15
// characters, prefix and port number minus 1 ("/tmp/vsXXXXXX/" and one digit).
class LinkDir {
  public:
    LinkDir();
    ~LinkDir(); // removes the links of ports 1 to 10 and the directory
    LinkDir(const LinkDir&) = delete;
    LinkDir& operator=(const LinkDir&) = delete;

    // "<dir>/": the value of the serial library's "PORTPREFIX".
    std::string prefix() const { return path_ + "/"; }
    // The link of port `number` (1 to 10).
    std::string link(int number) const { return path_ + "/" + std::to_string(number - 1); }

  private:
    std::string path_;
};

// True while the simulator still serves `connection`.
bool serving(krnsim::Simulator& sim, krnsim::ConnectionId connection);

// A port of the TCP library (to 127.0.0.1:`tcpPort`) or of the serial library
// (port `comNumber`) for readers of libvkkrn, with the reply time-out
// `timeout` set before anyone else has it (and a fast line or a short
// character time-out): its handle, or the library's code.
int openPort(Worker& worker, bool tcp, int tcpPort, int comNumber, Millis timeout, Millis limit);
void closePort(Worker& worker, bool tcp, int port, Millis limit);

} // namespace vkstress

#endif
