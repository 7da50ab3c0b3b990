// What a statement's quoted arguments give (a field name's key, a compiled pattern, a part
// asked for), worked out on its first run and kept for the next ones: a command's small
// table of such results by statement record. A result is used only for the record it was
// made for while the record still holds the same arguments, and only when tracing is off
// (a traced run shows each argument as it is evaluated).
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/command_record.h"
#include "engine/run_state.h"

template <class Result>
class ArgumentMemo {
 public:
  // The result kept for record, when its arguments first to end (exclusive) are quoted
  // strings and those it was made from; nullptr otherwise.
  Result* Find(const CommandRecord* record, uint32_t first, uint32_t end) {
    if (!Usable(record, first, end)) return nullptr;
    Entry* found = Lookup(record);
    if (found == nullptr) return nullptr;
    Entry& e = *found;
    for (uint32_t i = first; i < end; ++i) {
      if (e.texts[i] != record->args[i].text || e.lengths[i] != record->args[i].length) return nullptr;
    }
    return &e.result;
  }

  // Where the result for record is kept (nullptr when it cannot be): the caller fills it in.
  Result* Keep(const CommandRecord* record, uint32_t first, uint32_t end) {
    if (!Usable(record, first, end)) return nullptr;
    Entry* place = Lookup(record);
    for (size_t k = 0; place == nullptr && k < kProbes; ++k) {
      Entry& e = entries_[(Slot(record) + k) % kSlots];
      if (e.record == nullptr) place = &e;
    }
    // With every place taken, one of them in turn gives way.
    if (place == nullptr) place = &entries_[(Slot(record) + next_++ % kProbes) % kSlots];
    Entry& e = *place;
    e.record = record;
    for (uint32_t i = 0; i < kMaxArguments; ++i) {
      bool kept = i >= first && i < end;
      e.texts[i] = kept ? record->args[i].text : nullptr;
      e.lengths[i] = kept ? record->args[i].length : 0;
    }
    return &e.result;
  }

  void Clear() {
    for (Entry& e : entries_) e = Entry{};
    next_ = 0;
  }

 private:
  static constexpr size_t kSlots = 64;
  static constexpr size_t kProbes = 4;  // the places a record's result may take

  struct Entry {
    const CommandRecord* record = nullptr;
    const char* texts[kMaxArguments] = {};
    uint32_t lengths[kMaxArguments] = {};
    Result result{};
  };

  // A record the statement cache keeps, those arguments quoted strings (the script's own
  // text, which stays as it is for the run), no trace being written.
  static bool Usable(const CommandRecord* record, uint32_t first, uint32_t end) {
    if (!record->cached || gRun.traceFlag != 0 || end > record->argCount) return false;
    for (uint32_t i = first; i < end; ++i) {
      if (record->args[i].kind != QuotedArg) return false;
    }
    return true;
  }

  static size_t Slot(const CommandRecord* record) {
    return static_cast<size_t>((reinterpret_cast<uintptr_t>(record) >> 4) * 0x9E3779B97F4A7C15ull >> 58);
  }

  // The entry kept for record among its places, or nullptr.
  Entry* Lookup(const CommandRecord* record) {
    for (size_t k = 0; k < kProbes; ++k) {
      Entry& e = entries_[(Slot(record) + k) % kSlots];
      if (e.record == record) return &e;
    }
    return nullptr;
  }

  Entry entries_[kSlots];
  size_t next_ = 0;
};
