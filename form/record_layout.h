// The application record "Apply.frm": its fixed 418-byte layout, the fields and the byte it is
// scrambled with. The one table of spans that the program writes by and the reader reads by.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

constexpr size_t kApplyRecordBytes = 418;
constexpr const char* kFormFileName = "Apply.frm";

#ifndef APPLYFORM_FORM_KEY
#define APPLYFORM_FORM_KEY 0xA7
#endif
// The byte every byte of the record is XORed with; a build setting (APPLYFORM_FORM_KEY).
constexpr uint8_t FormKey = static_cast<uint8_t>(APPLYFORM_FORM_KEY);

enum class Field : uint8_t {
  kFirstName,
  kHandle,
  kAge,
  kVoiceNumber,
  kBoardNumbers,
  kCountry,
  kCity,
  kModemSpeeds,
  kSources,
  kHdSize,
  kRoleName,
  kBoardProgram,
  kSpeciality,
  kBoardName,
  kGroups,
  kWarezDays,
  kDateStamp,
};
constexpr int kFieldCount = 17;

// One stretch of the record: a text field (a length byte and `capacity` characters) or a
// reserved stretch that is never written (capacity 0, `bytes` long).
struct RecordSpan {
  const char* name;  // nullptr for a reserved stretch
  uint16_t offset;
  uint16_t bytes;
  uint8_t capacity;
};

// The whole record in order, reserved stretches included; the spans tile all 418 bytes.
constexpr RecordSpan kRecordLayout[] = {
    {"FirstName", 0, 26, 25},     {"Handle", 26, 23, 22},       {"Age", 49, 3, 2},
    {nullptr, 52, 3, 0},          {"VoiceNumber", 55, 15, 14},  {"BoardNumbers", 70, 15, 14},
    {"Country", 85, 20, 19},      {"City", 105, 20, 19},        {"ModemSpeeds", 125, 7, 6},
    {"Sources", 132, 20, 19},     {"HdSize", 152, 39, 38},      {"RoleName", 191, 13, 12},
    {"BoardProgram", 204, 14, 13}, {"Speciality", 218, 10, 9},  {nullptr, 228, 41, 0},
    {"BoardName", 269, 21, 20},   {"Groups", 290, 56, 55},      {nullptr, 346, 62, 0},
    {"WarezDays", 408, 3, 2},     {"DateStamp", 411, 7, 6},
};

// The span of each field, indexed by Field.
constexpr int kFieldSpan[kFieldCount] = {0, 1, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15, 16, 18, 19};

constexpr const RecordSpan& FieldSpan(Field f) { return kRecordLayout[kFieldSpan[static_cast<int>(f)]]; }

struct ApplyRecordBytes {
  uint8_t bytes[kApplyRecordBytes];
};

// The characters stored in a field; the length byte is clamped to the field's capacity.
inline std::string_view FieldChars(const ApplyRecordBytes& record, Field field) {
  const RecordSpan& span = FieldSpan(field);
  uint8_t n = record.bytes[span.offset];
  if (n > span.capacity) n = span.capacity;
  return {reinterpret_cast<const char*>(record.bytes + span.offset + 1), n};
}
