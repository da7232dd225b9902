/*
 * Stands in for the program that calls a library routine: it lends the routine arguments, answers
 * its callbacks and explains a failure afterwards. Arguments are added first, and Host::call then
 * hands the routine three anchor words and a table of function pointers. Each callback turns its
 * anchor word back into the Host, logs its arguments, looks up the item, picks a refusal or does
 * the transfer, and finishes through Operations::end. The items, the log and the operation counter
 * are the state that the callbacks share with Host. The readers of texts and guards, and
 * why_failed, work from what the calls left there.
 */
#include "refhost.h"

#include "checked_call.h"
#include "texto.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

namespace refhost {

const char *op_name(Op op) {
  switch (op) {
    case Op::BeginCall: return "BeginCall";
    case Op::EndCall: return "EndCall";
    case Op::GetIntegerArg: return "GetIntegerArg";
    case Op::GetStringArg: return "GetStringArg";
    case Op::PutIntegerArg: return "PutIntegerArg";
    case Op::PutStringArg: return "PutStringArg";
  }
  // Reached only by a value outside the enumeration. With no default in the switch, a compiler can
  // warn when a new Op has no name here.
  return "?";
}

std::string bytes(int64_t n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); }

// GetStringArg takes the call context as its fourth argument, which moves its flags from index 3
// to index 4. BeginCall and EndCall take no flags and give 0.
uint32_t Record::flags() const {
  switch (op) {
    case Op::GetStringArg: return static_cast<uint32_t>(args.at(4));
    case Op::GetIntegerArg:
    case Op::PutIntegerArg:
    case Op::PutStringArg: return static_cast<uint32_t>(args.at(3));
    default: return 0;
  }
}

namespace {
uint64_t word(const void *p) { return reinterpret_cast<uintptr_t>(p); }
// Going through uint32_t keeps the upper 32 bits zero: -1 is recorded as 0xFFFFFFFF, not as
// sixteen F digits. Record::position casts back to 32 bits and gets -1 again.
uint64_t word(int32_t v) { return static_cast<uint32_t>(v); }
uint64_t word(uint32_t v) { return v; }
}  // namespace

// The 32-bit Windows convention keeps the stack aligned to 4 bytes only, and
// the shipped DLL calls the operations so: they realign it on entry.
#if defined(__i386__)
#define CALLED_BY_LIBRARY __attribute__((force_align_arg_pointer))
#else
#define CALLED_BY_LIBRARY
#endif

// The six operations.  Each records its arguments before it decides.
struct Operations {
  // All three anchors hold the same Host pointer, so call_ref, arg_list and the context resolve
  // alike. The word must be one that a living Host handed out; nothing here checks it.
  static Host *from(void *anchor) { return static_cast<Host::Anchor *>(anchor)->host; }

  // The reference points into the log's vector, so it holds only until the next operation is
  // logged. The record starts as not ok and gets its outcome in end.
  static Record &begin(Host *host, Op op, std::initializer_list<uint64_t> args) {
    host->log_.push_back(Record{op, args, false, 0, {}});
    return host->log_.back();
  }
  // The outcome is stored before on_operation runs, so a tracer sees the finished record. Each
  // operation returns through here, which keeps the log, the trace and the answer in agreement.
  static int32_t end(Host *host, Record &r, Refusal why) {
    r.ok = why == Refusal::None;
    r.refusal = why;
    if (host->on_operation) host->on_operation(r);
    return r.ok ? host->success_ : 0;
  }
  // The first reason to refuse, in the order the host looks: the operation
  // chosen to fail, what lies at the position, the addresses, the size.
  static Refusal first(std::initializer_list<std::pair<bool, Refusal>> tests) {
    // Every condition has been evaluated by the time the list arrives, even those behind the one
    // that wins. The conditions must therefore be harmless to evaluate together, and next_fails
    // counts its operation whatever else is wrong.
    for (const auto &[holds, why] : tests)
      if (holds) return why;
    return Refusal::None;
  }

  CALLED_BY_LIBRARY static int32_t RM_CALL BeginCall(uint32_t tag, CallContext *context, void *call_ref,
                                   int32_t version) {
    Host *host = from(call_ref);
    Record &r = begin(host, Op::BeginCall, {word(tag), word(context), word(call_ref), word(version)});
    const Refusal why = first({{host->next_fails(), Refusal::Injected},
                               {context == nullptr, Refusal::NoAddress}});
    // The context is written only on success, so a refused BeginCall leaves the routine's variable
    // as it was.
    if (why == Refusal::None) *context = host->call_context();
    return end(host, r, why);
  }

  CALLED_BY_LIBRARY static int32_t RM_CALL EndCall(uint32_t tag, CallContext context) {
    Host *host = from(context);
    Record &r = begin(host, Op::EndCall, {word(tag), word(context)});
    return end(host, r, first({{host->next_fails(), Refusal::Injected}}));
  }

  CALLED_BY_LIBRARY static int32_t RM_CALL GetIntegerArg(uint32_t tag, int32_t position, void *arg_list,
                                       uint32_t flags, int32_t z1, int32_t z2, int32_t **value_ptr,
                                       int32_t z3, int32_t z4, int32_t size) {
    Host *host = from(arg_list);
    Record &r = begin(host, Op::GetIntegerArg,
                      {word(tag), word(position), word(arg_list), word(flags), word(z1), word(z2),
                       word(value_ptr), word(z3), word(z4), word(size)});
    Refusal found = Refusal::None;
    // The lookup comes before the injected failure is decided, because a failing fetch that still
    // delivers needs the item.
    Item *item = host->find(position, false, &found);
    // Kept in a variable because the answer is used twice: a second call to next_fails would count
    // a second operation.
    const bool fails = host->next_fails();
    // The library passes the address of a pointer to its variable, so both levels must be non-null
    // before the value can be written.
    const bool addressed = value_ptr && *value_ptr;
    const Refusal why = first({{fails, Refusal::Injected},
                               {found != Refusal::None, found},
                               {!addressed, Refusal::NoAddress},
                               {size != 4, Refusal::WrongSize}});
    // This delivery ignores the size and any misbehaviour, and leaves the record's value at 0.
    if (fails && host->deliver_when_failing_ && item && addressed) **value_ptr = item->integer;
    // No refusal implies that item is not null, since find returns null only when it also sets a
    // reason.
    if (why == Refusal::None) {
      r.value = item->integer;
      switch (host->misbehaviour_) {
        case Misbehaviour::ValuePointerMoved:
          // The value goes into the Host, which outlives the call, and the routine's own variable
          // is left unwritten. A routine that reads its variable instead of the pointer would miss
          // the value.
          host->moved_value_ = r.value;
          *value_ptr = &host->moved_value_;
          break;
        case Misbehaviour::ValuePointerNulled: *value_ptr = nullptr; break;
        default: **value_ptr = r.value;
      }
    }
    return end(host, r, why);
  }

  CALLED_BY_LIBRARY static int32_t RM_CALL PutIntegerArg(uint32_t tag, int32_t position, void *arg_list,
                                       uint32_t flags, int32_t z1, int32_t *value_ptr, int32_t z2,
                                       int32_t z3, int32_t size) {
    Host *host = from(arg_list);
    Record &r = begin(host, Op::PutIntegerArg,
                      {word(tag), word(position), word(arg_list), word(flags), word(z1),
                       word(value_ptr), word(z2), word(z3), word(size)});
    Refusal found = Refusal::None;
    // The result position is -1, which find would refuse as NoArgument, so it skips the lookup. A
    // null item with no refusal then means the result.
    Item *item = position == RESULT_POSITION ? nullptr : host->find(position, false, &found);
    const Refusal why = first({{host->next_fails(), Refusal::Injected},
                               {found != Refusal::None, found},
                               {value_ptr == nullptr, Refusal::NoAddress},
                               {size != 4, Refusal::WrongSize}});
    if (why == Refusal::None) {
      r.value = *value_ptr;
      if (item) item->integer = r.value; else host->result_ = r.value;
    }
    return end(host, r, why);
  }

  CALLED_BY_LIBRARY static int32_t RM_CALL GetStringArg(uint32_t tag, int32_t position, void *arg_list,
                                      CallContext context, uint32_t flags, int32_t z1,
                                      const char *empty, char **string_ptr, int32_t z2, int32_t z3,
                                      int32_t z4, int32_t z5) {
    Host *host = from(arg_list);
    Record &r = begin(host, Op::GetStringArg,
                      {word(tag), word(position), word(arg_list), word(context), word(flags),
                       word(z1), word(empty), word(string_ptr), word(z2), word(z3), word(z4),
                       word(z5)});
    // The test matters because a std::string cannot be assigned from a null pointer.
    if (empty) r.text = empty;  // the empty text the library passes
    Refusal found = Refusal::None;
    Item *item = host->find(position, true, &found);
    const bool fails = host->next_fails();
    const Refusal why = first({{fails, Refusal::Injected},
                               {found != Refusal::None, found},
                               {string_ptr == nullptr, Refusal::NoAddress}});
    // A failing fetch that still delivers goes through the same switch, so a misbehaviour applies
    // to it too. In both cases item and string_ptr are known to be non-null.
    if (why == Refusal::None || (fails && host->deliver_when_failing_ && item && string_ptr)) {
      switch (host->misbehaviour_) {
        case Misbehaviour::TextNotSet: break;
        case Misbehaviour::TextIsTheEmptyText: *string_ptr = const_cast<char *>(empty); break;
        // The routine gets the item's own storage, not a copy, so what it writes is in the item
        // even if it never calls PutStringArg.
        default: *string_ptr = item->storage.data();
      }
    }
    return end(host, r, why);
  }

  CALLED_BY_LIBRARY static int32_t RM_CALL PutStringArg(uint32_t tag, int32_t position, void *arg_list,
                                      uint32_t flags, int32_t z1, char *string_ptr, int32_t z2,
                                      int32_t z3, int32_t z4, int32_t z5) {
    Host *host = from(arg_list);
    Record &r = begin(host, Op::PutStringArg,
                      {word(tag), word(position), word(arg_list), word(flags), word(z1),
                       word(string_ptr), word(z2), word(z3), word(z4), word(z5)});
    Refusal found = Refusal::None;
    Item *item = host->find(position, true, &found);
    const Refusal why = first({{host->next_fails(), Refusal::Injected},
                               {found != Refusal::None, found},
                               {string_ptr == nullptr, Refusal::NoAddress}});
    if (why == Refusal::None) {
      // Normally the library hands back the host's own text; any other text is
      // copied in, never beyond the item's capacity.  The record holds what
      // the host then holds, as the result shows it.
      if (string_ptr != item->storage.data()) {
        // With a capacity of 4, "abcdef" gives n = 3: "abc" is copied and the zero goes to index
        // 3. add_text keeps the capacity at 1 or more, so the subtraction cannot wrap.
        const std::size_t n = strnlen(string_ptr, item->capacity - 1);
        std::memcpy(item->storage.data(), string_ptr, n);
        item->storage.data()[n] = '\0';
      }
      r.text = host->text(position);
    }
    return end(host, r, why);
  }
};

HostServices make_services(uint16_t version) {
  HostServices s{};
  s.version = version;
  s.BeginCall = Operations::BeginCall;
  s.EndCall = Operations::EndCall;
  s.GetIntegerArg = Operations::GetIntegerArg;
  s.GetStringArg = Operations::GetStringArg;
  s.PutIntegerArg = Operations::PutIntegerArg;
  s.PutStringArg = Operations::PutStringArg;
  return s;
}

Host::Host(uint16_t version) : services_(make_services(version)) {}

int Host::add_integer(int32_t value) {
  Item item;
  item.integer = value;
  items_.push_back(std::move(item));
  // The position is the index in items_, so positions run from 0 in the order of adding, integers
  // and texts together.
  return static_cast<int>(items_.size() - 1);
}

int Host::add_text(std::string_view initial, std::size_t capacity) {
  Item item;
  item.is_text = true;
  // A capacity of 0 becomes 1, which leaves room for the closing zero byte.
  item.capacity = std::max<std::size_t>(capacity, 1);
  item.storage = GuardedText(item.capacity);
  // At most capacity - 1 bytes are copied: "abcdef" into 4 bytes leaves "abc". The length comes
  // from the view, so a NUL inside the text does not end the copy.
  std::copy_n(initial.begin(), std::min(initial.size(), item.capacity - 1), item.storage.data());
  items_.push_back(std::move(item));
  return static_cast<int>(items_.size() - 1);
}

// A routine is told a text's size in an integer argument, and may write as
// far as that size, as glibc's getcwd writes the name's end first: a host
// that stops it makes every text's reach as long as the largest integer
// lent.  Others keep a page of reach, where such a routine crashes.
int32_t Host::call(Routine routine, const Options &options) {
  // The count restarts with each call, so after fail_at(2) the third operation of each following
  // call fails. The log and the result are not reset.
  operations_ = 0;
  // Read once, so that arming and disarming stay paired even if stop_line_ is changed during the
  // call.
  const bool stopping = static_cast<bool>(stop_line_);
  if (stopping) {
    // Starting from 0 makes negative integers count for nothing. The host cannot tell which
    // integer is a size, so the largest one serves for every text.
    int32_t told = 0;
    for (const Item &item : items_)
      if (!item.is_text) told = std::max(told, item.integer);
    std::vector<ReachStop> stops;
    for (int p = 0; p < static_cast<int>(items_.size()); ++p) {
      Item &item = items_[p];
      if (!item.is_text) continue;
      const std::size_t far = static_cast<std::size_t>(told), near = item.capacity + GUARD_BYTES;
      // The storage and its guard already cover part of the distance. With 100000 told and a
      // capacity of 256, the reach must be at least 99744 less GUARD_BYTES. The comparison keeps
      // the unsigned subtraction from wrapping when the size is already covered.
      item.storage.reach_at_least(far > near ? far - near : 0);
      // The bounds are read after the reach was extended, so they describe its present extent. The
      // line is composed here, before the routine runs, and not at the moment of a fault.
      stops.push_back({item.storage.reach_begin(), item.storage.reach_begin() + item.storage.reach(), stop_line_(p)});
    }
    arm_reach_stops(std::move(stops), stop_status_);
  }
  const HostServices *services = options.services ? options.services : &services_;
  const int32_t result = checked_call(routine, call_ref(), options.call_tag, arg_list(), options.unused4,
                                      options.unused5, services);
  if (stopping) disarm_reach_stops();
  return result;
}

// Compares the count before raising it, so 0 picks the first operation, and one operation per call
// at most. While fail_at_ is unset, nothing is counted.
bool Host::next_fails() { return fail_at_ && operations_++ == *fail_at_; }

// On success `why` is left untouched, so callers must start it at Refusal::None. The pointer leads
// into items_ and holds only until another argument is added.
Item *Host::find(int32_t position, bool text, Refusal *why) {
  if (position < 0 || static_cast<std::size_t>(position) >= items_.size()) {
    *why = Refusal::NoArgument;
    return nullptr;
  }
  Item &item = items_[position];
  if (item.is_text != text) {
    *why = Refusal::WrongKind;
    return nullptr;
  }
  return &item;
}

int32_t Host::integer(int position) const { return items_.at(position).integer; }

std::string Host::text(int position) const {
  const Item &item = items_.at(position);
  // The bound matters when a routine has overwritten the closing zero: reading then stops at the
  // capacity, short of the guard.
  return std::string(item.storage.data(), strnlen(item.storage.data(), item.capacity));
}

std::string Host::text_bytes(int position) const {
  const Item &item = items_.at(position);
  return std::string(item.storage.data(), item.capacity);
}

std::size_t Host::overrun(int position) const {
  const Item &item = items_.at(position);
  if (!item.is_text) return 0;
  // Scans from the far end, so the first difference met is the furthest one. If guard bytes 0 and
  // 4 changed, the answer is 5. A byte overwritten with GUARD_FILL itself cannot be noticed.
  for (std::size_t n = GUARD_BYTES; n > 0; --n)
    if (static_cast<unsigned char>(item.storage.data()[item.capacity + n - 1]) != GUARD_FILL) return n;
  return 0;
}

bool Host::guards_intact() const {
  for (std::size_t p = 0; p < items_.size(); ++p)
    if (overrun(static_cast<int>(p)) != 0) return false;
  return true;
}

namespace {

std::string hex16(unsigned v) {
  // "0x", four digits and the zero byte take 7 of the 8 bytes; a 16-bit version never needs more
  // digits.
  char s[8];
  std::snprintf(s, sizeof s, "0x%04X", v);
  return s;
}

std::string lent_positions(std::size_t n) {
  if (n == 0) return "none was lent";
  if (n == 1) return "only position 0 was lent";
  return "only positions 0 to " + std::to_string(n - 1) + " were lent";
}

}  // namespace

// Tries the explanations in turn: no operation logged, then the earliest refusal, then a
// misbehaving delivery. The log spans all calls on this Host, so an earlier call's refusal is
// reported before a later one's.
std::string Host::why_failed() const {
  // A routine that called nothing refused the version when it was old; of
  // any other the host knows only that it returned 1 at once.
  if (log_.empty() && version() < RM_HOST_VERSION)
    return "the routine refused the host's interface version " + hex16(version()) + ": it needs " +
           hex16(RM_HOST_VERSION) + " or later";
  if (log_.empty())
    return "the routine returned 1 without calling the host, whose interface version " + hex16(version()) +
           " is not too old: the routines need " + hex16(RM_HOST_VERSION) + " or later";
  const auto failed = std::find_if(log_.begin(), log_.end(), [](const Record &r) { return !r.ok; });
  if (failed != log_.end()) {
    const Record &r = *failed;
    const bool takes = r.op == Op::PutIntegerArg || r.op == Op::PutStringArg;
    std::string why;
    switch (r.refusal) {
      case Refusal::Injected: why = "the host was told to fail it"; break;
      case Refusal::NoArgument:
        why = "no argument at position " + std::to_string(r.position()) + ", " + lent_positions(items_.size());
        break;
      case Refusal::WrongKind: {
        const int p = r.position();
        // WrongKind is set only after find has accepted the position, so at() does not throw here.
        // The value shown is what the item holds now, which later operations may have changed
        // since the refusal.
        why = "position " + std::to_string(p) + " holds " +
              (items_.at(p).is_text ? "a text, " + quoted(native_to_utf8(text(p))) + ", not an integer"
                                    : "an integer, " + std::to_string(integer(p)) + ", not a text");
        break;
      }
      case Refusal::NoAddress:
        why = std::string("the routine handed no address to ") + (takes ? "take from" : "deliver to");
        break;
      case Refusal::WrongSize:
        // The size is the last argument of both integer operations. The cast restores the sign
        // lost in widening, so a size of -1 is reported as "-1 bytes".
        why = "the routine gave a size of " + bytes(static_cast<int32_t>(r.args.back())) + "; an integer takes 4";
        break;
      case Refusal::None: break;
    }
    // BeginCall has no position, and its second argument is an address, so it gets its own
    // sentence.
    if (r.op == Op::BeginCall) return "BeginCall refused to open the call: " + why;
    return std::string(op_name(r.op)) + " of position " + std::to_string(r.position()) + " failed: " + why;
  }
  // Every operation answered success: the routine stopped at what the last
  // fetch left behind.
  const auto last = std::find_if(log_.rbegin(), log_.rend(), [](const Record &r) {
    return r.op == Op::GetIntegerArg || r.op == Op::GetStringArg;
  });
  if (last != log_.rend()) {
    const std::string step = std::string(op_name(last->op)) + " of position " + std::to_string(last->position());
    switch (misbehaviour_) {
      case Misbehaviour::TextNotSet: return step + " answered success but lent no text";
      case Misbehaviour::TextIsTheEmptyText:
        return step + " lent back the routine's own empty text, which has no room to write into";
      case Misbehaviour::ValuePointerMoved: return step + " answered success but moved the routine's value pointer";
      case Misbehaviour::ValuePointerNulled: return step + " answered success but nulled the routine's value pointer";
      case Misbehaviour::None: break;
    }
  }
  // Also the answer when a misbehaviour is set but no fetch was logged.
  return "every host operation succeeded";
}

}  // namespace refhost
