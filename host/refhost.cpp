#include "refhost.h"

#include <algorithm>
#include <cstring>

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
  return "?";
}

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
  static Host *from(void *anchor) { return static_cast<Host::Anchor *>(anchor)->host; }

  static Record &begin(Host *host, Op op, std::initializer_list<uint64_t> args) {
    host->log_.push_back(Record{op, args, false, 0, {}});
    return host->log_.back();
  }
  static int32_t end(Host *host, Record &r, bool ok) {
    r.ok = ok;
    if (host->on_operation) host->on_operation(r);
    return ok ? host->success_ : 0;
  }

  CALLED_BY_LIBRARY static int32_t RM_CALL BeginCall(uint32_t tag, CallContext *context, void *call_ref,
                                   int32_t version) {
    Host *host = from(call_ref);
    Record &r = begin(host, Op::BeginCall, {word(tag), word(context), word(call_ref), word(version)});
    const bool ok = !host->next_fails() && context != nullptr;
    if (ok) *context = host->call_context();
    return end(host, r, ok);
  }

  CALLED_BY_LIBRARY static int32_t RM_CALL EndCall(uint32_t tag, CallContext context) {
    Host *host = from(context);
    Record &r = begin(host, Op::EndCall, {word(tag), word(context)});
    return end(host, r, !host->next_fails());
  }

  CALLED_BY_LIBRARY static int32_t RM_CALL GetIntegerArg(uint32_t tag, int32_t position, void *arg_list,
                                       uint32_t flags, int32_t z1, int32_t z2, int32_t **value_ptr,
                                       int32_t z3, int32_t z4, int32_t size) {
    Host *host = from(arg_list);
    Record &r = begin(host, Op::GetIntegerArg,
                      {word(tag), word(position), word(arg_list), word(flags), word(z1), word(z2),
                       word(value_ptr), word(z3), word(z4), word(size)});
    Item *item = host->find(position, false);
    const bool fails = host->next_fails();
    const bool ok = !fails && item && value_ptr && *value_ptr && size == 4;
    if (fails && host->deliver_when_failing_ && item && value_ptr && *value_ptr) **value_ptr = item->integer;
    if (ok) {
      r.value = item->integer;
      switch (host->misbehaviour_) {
        case Misbehaviour::ValuePointerMoved:
          host->moved_value_ = r.value;
          *value_ptr = &host->moved_value_;
          break;
        case Misbehaviour::ValuePointerNulled: *value_ptr = nullptr; break;
        default: **value_ptr = r.value;
      }
    }
    return end(host, r, ok);
  }

  CALLED_BY_LIBRARY static int32_t RM_CALL PutIntegerArg(uint32_t tag, int32_t position, void *arg_list,
                                       uint32_t flags, int32_t z1, int32_t *value_ptr, int32_t z2,
                                       int32_t z3, int32_t size) {
    Host *host = from(arg_list);
    Record &r = begin(host, Op::PutIntegerArg,
                      {word(tag), word(position), word(arg_list), word(flags), word(z1),
                       word(value_ptr), word(z2), word(z3), word(size)});
    Item *item = position == RESULT_POSITION ? nullptr : host->find(position, false);
    const bool known = item || position == RESULT_POSITION;
    const bool ok = !host->next_fails() && known && value_ptr && size == 4;
    if (ok) {
      r.value = *value_ptr;
      if (item) item->integer = r.value; else host->result_ = r.value;
    }
    return end(host, r, ok);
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
    if (empty) r.text = empty;  // the empty text the library passes
    Item *item = host->find(position, true);
    const bool fails = host->next_fails();
    const bool ok = !fails && item && string_ptr;
    if (ok || (fails && host->deliver_when_failing_ && item && string_ptr)) {
      switch (host->misbehaviour_) {
        case Misbehaviour::TextNotSet: break;
        case Misbehaviour::TextIsTheEmptyText: *string_ptr = const_cast<char *>(empty); break;
        default: *string_ptr = item->storage.data();
      }
    }
    return end(host, r, ok);
  }

  CALLED_BY_LIBRARY static int32_t RM_CALL PutStringArg(uint32_t tag, int32_t position, void *arg_list,
                                      uint32_t flags, int32_t z1, char *string_ptr, int32_t z2,
                                      int32_t z3, int32_t z4, int32_t z5) {
    Host *host = from(arg_list);
    Record &r = begin(host, Op::PutStringArg,
                      {word(tag), word(position), word(arg_list), word(flags), word(z1),
                       word(string_ptr), word(z2), word(z3), word(z4), word(z5)});
    Item *item = host->find(position, true);
    const bool ok = !host->next_fails() && item && string_ptr;
    if (ok) {
      // Normally the library hands back the host's own text; any other text is
      // copied in, never beyond the item's capacity.
      const std::size_t n = strnlen(string_ptr, item->capacity - 1);
      r.text.assign(string_ptr, n);
      if (string_ptr != item->storage.data()) {
        std::memcpy(item->storage.data(), string_ptr, n);
        item->storage[n] = '\0';
      }
    }
    return end(host, r, ok);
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
  return static_cast<int>(items_.size() - 1);
}

int Host::add_text(std::string_view initial, std::size_t capacity) {
  Item item;
  item.is_text = true;
  item.capacity = std::max<std::size_t>(capacity, 1);
  item.storage.assign(item.capacity + GUARD_BYTES, '\0');
  std::fill(item.storage.begin() + item.capacity, item.storage.end(),
            static_cast<char>(GUARD_FILL));
  std::copy_n(initial.begin(), std::min(initial.size(), item.capacity - 1), item.storage.begin());
  items_.push_back(std::move(item));
  return static_cast<int>(items_.size() - 1);
}

int32_t Host::call(Routine routine, const Options &options) {
  operations_ = 0;
  const HostServices *services = options.services ? options.services : &services_;
  return routine(call_ref(), options.call_tag, arg_list(), options.unused4, options.unused5,
                 services);
}

bool Host::next_fails() { return fail_at_ && operations_++ == *fail_at_; }

Item *Host::find(int32_t position, bool text) {
  if (position < 0 || static_cast<std::size_t>(position) >= items_.size()) return nullptr;
  Item &item = items_[position];
  return item.is_text == text ? &item : nullptr;
}

int32_t Host::integer(int position) const { return items_.at(position).integer; }

std::string Host::text(int position) const {
  const Item &item = items_.at(position);
  return std::string(item.storage.data(), strnlen(item.storage.data(), item.capacity));
}

std::string Host::text_bytes(int position) const {
  const Item &item = items_.at(position);
  return std::string(item.storage.data(), item.capacity);
}

bool Host::guards_intact() const {
  return std::all_of(items_.begin(), items_.end(), [](const Item &item) {
    return !item.is_text ||
           std::all_of(item.storage.begin() + item.capacity, item.storage.end(),
                       [](char c) { return static_cast<unsigned char>(c) == GUARD_FILL; });
  });
}

}  // namespace refhost
