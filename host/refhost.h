// The reference host: lends a HostServices with the six operations the
// library uses, holds the call's arguments as integer and text items by
// position, records every host operation with all of its arguments, and can
// make any one operation fail.
//
// The operations keep no state of their own: each finds its Host through the
// words it is handed (call_ref, arg_list, call_context), so one HostServices
// may serve many hosts on many threads at once.
#ifndef RUTINAS_REFHOST_H
#define RUTINAS_REFHOST_H

#include "guard.h"
#include "rutinas.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace refhost {

enum class Op { BeginCall, EndCall, GetIntegerArg, GetStringArg, PutIntegerArg, PutStringArg };

const char *op_name(Op op);

// A count of bytes in words: "1 byte", "2 bytes".
std::string bytes(int64_t n);

// Why the host answered an operation with 0.
enum class Refusal {
  None,
  Injected,     // fail_at chose this operation
  NoArgument,   // no argument at that position
  WrongKind,    // a text where an integer was asked for, or the other way round
  NoAddress,    // the library handed a null address to deliver to or take from
  WrongSize,    // an integer operation whose size is not 4 bytes
};

// One host operation as the library called it.
struct Record {
  Op op;
  std::vector<uint64_t> args;  // every parameter, in order, widened to 64 bits
  bool ok = false;             // what the operation answered
  int32_t value = 0;           // integer delivered (Get) or taken (Put)
  std::string text;            // text delivered (Get), or held once taken (Put)
  Refusal refusal = Refusal::None;
  uint32_t call_tag() const { return static_cast<uint32_t>(args.at(0)); }
  int32_t position() const { return static_cast<int32_t>(args.at(1)); }
  uint32_t flags() const;      // the flags argument, wherever the operation takes it
};

// The position to which RMDLLrand stores its value.
inline constexpr int32_t RESULT_POSITION = -1;

struct Item {
  bool is_text = false;
  int32_t integer = 0;
  GuardedText storage;  // capacity bytes of text, then the guard and the reach
  std::size_t capacity = 0;
};

// Services with the six operations and the given interface version.
HostServices make_services(uint16_t version = RM_HOST_VERSION);

// Ways a faulty host can answer success and still not keep its word.
enum class Misbehaviour {
  None,
  TextNotSet,         // GetStringArg leaves string_ptr as it was
  ValuePointerMoved,  // GetIntegerArg writes the value elsewhere and moves value_ptr there
  ValuePointerNulled, // GetIntegerArg sets value_ptr to null
  TextIsTheEmptyText, // GetStringArg lends back the empty text the library passed, as a
                      // host may for an argument the caller left out
};

class Host {
 public:
  explicit Host(uint16_t version = RM_HOST_VERSION);
  Host(const Host &) = delete;
  Host &operator=(const Host &) = delete;

  // Adds the next argument; returns its position.
  int add_integer(int32_t value);
  // `initial` fills the first bytes of the text (it may carry its own NUL and
  // bytes behind it); the rest of the capacity is zero.
  int add_text(std::string_view initial, std::size_t capacity = 256);
  void set_integer(int position, int32_t value) { items_.at(position).integer = value; }

  // Makes the nth host operation of the next calls (0 is the first) answer 0.
  void fail_at(std::optional<std::size_t> n) { fail_at_ = n; }
  // A failing fetch still delivers its argument before it answers 0.
  void deliver_when_failing(bool on) { deliver_when_failing_ = on; }
  // What an operation answers when it succeeds: any nonzero value is success.
  void answer_success_with(int32_t value) { success_ = value; }
  void misbehave(Misbehaviour m) { misbehaviour_ = m; }
  // Where a misbehaving GetIntegerArg puts the value instead.
  const int32_t &moved_value() const { return moved_value_; }
  // Called after every operation, for tracing.
  std::function<void(const Record &)> on_operation;
  // A routine that writes past a text's guard, into the reach behind it,
  // ends the process: line(position) goes to standard error, and the status
  // is `status`.  Each call then first makes every text's reach as long as
  // the largest integer lent.  Otherwise the fault ends the process as any
  // other would.
  void stop_beyond_guard(int status, std::function<std::string(int position)> line) {
    stop_status_ = status;
    stop_line_ = std::move(line);
  }

  struct Options {
    uint32_t call_tag = 0x1234;
    void *unused4 = nullptr;
    void *unused5 = nullptr;
    const HostServices *services = nullptr;  // the host's own when null
  };
  int32_t call(Routine routine) { return call(routine, Options{}); }
  int32_t call(Routine routine, const Options &options);

  HostServices &services() { return services_; }
  const std::vector<Record> &log() const { return log_; }

  std::size_t size() const { return items_.size(); }
  const Item &item(int position) const { return items_.at(position); }
  int32_t integer(int position) const;
  // The text up to its first NUL (or the whole capacity when there is none).
  std::string text(int position) const;
  // The capacity bytes of a text item, NUL and what lies behind it included.
  std::string text_bytes(int position) const;
  std::optional<int32_t> result() const { return result_; }
  // Bytes written beyond the capacity of a text item, up to the furthest
  // guard byte that changed; 0 for an integer item.  A routine that went
  // further faulted in the reach.
  std::size_t overrun(int position) const;
  bool guards_intact() const;
  uint16_t version() const { return services_.version; }

  // Why the calls so far reported 1, in words: the interface version the
  // routine refused, a routine that called nothing though the version was
  // not too old, the first operation the host refused and what it found at
  // that position, or the delivery of a misbehaving host that the routine
  // would not use.
  std::string why_failed() const;

  // The words the host hands over; tests compare the recorded arguments.
  void *call_ref() { return &ref_anchor_; }
  void *arg_list() { return &args_anchor_; }
  CallContext call_context() { return &context_anchor_; }

 private:
  struct Anchor {
    Host *host;
  };
  friend struct Operations;

  bool next_fails();
  // The item at the position when it is of the kind asked for; otherwise
  // null, and `why` says what was found instead.
  Item *find(int32_t position, bool text, Refusal *why);

  HostServices services_;
  Anchor ref_anchor_{this}, args_anchor_{this}, context_anchor_{this};
  std::vector<Item> items_;
  std::optional<int32_t> result_;
  std::vector<Record> log_;
  std::optional<std::size_t> fail_at_;
  Misbehaviour misbehaviour_ = Misbehaviour::None;
  bool deliver_when_failing_ = false;
  int32_t success_ = 1;
  int32_t moved_value_ = 0;
  std::size_t operations_ = 0;  // counted across the calls since fail_at
  int stop_status_ = 0;
  std::function<std::string(int)> stop_line_;
};

}  // namespace refhost

#endif
