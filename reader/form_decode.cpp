// Decoding and checking one form file against the record layout shared with the program.
#include "form_decode.h"

#include <cstring>

#include "hex.h"
#include "utf8.h"

namespace {

// A wrong key turns the reserved stretches, which the program leaves zero, into copies of
// (other key XOR our key): all alike. Damage (a cut, a bit flip, another file) rarely is.
FormProblem CheckReserved(const uint8_t* raw, uint8_t key, std::string& message) {
  int wrong = 0, total = 0;
  bool alike = true;
  int first = -1;
  for (const RecordSpan& span : kRecordLayout) {
    if (span.name != nullptr) continue;
    for (int i = span.offset; i < span.offset + span.bytes; ++i) {
      ++total;
      if (first < 0) first = raw[i];
      if (raw[i] != first) alike = false;
      if (raw[i] != key) ++wrong;
    }
  }
  if (wrong == 0) return FormProblem::kNone;
  if (alike) {
    // The key that gives zero reserved bytes; say whether the rest of the form agrees with it.
    uint8_t other = static_cast<uint8_t>(first);
    DecodedForm trial;
    std::string trial_message;
    bool decodes = DecodeForm(raw, kApplyRecordBytes, other, trial, trial_message) == FormProblem::kNone;
    message = "reserved bytes are not zero: the form was scrambled with another key than " + HexByte(key) +
              (decodes ? ", " + HexByte(other) + "; read it with --key " + HexByte(other)
                       : ", most likely " + HexByte(other) + ", and is damaged besides (" + trial_message + ")");
    return FormProblem::kOtherKey;
  }
  message = "reserved bytes are not zero (" + std::to_string(wrong) + " of " + std::to_string(total) +
            "): the form is most likely damaged; another key would change them all alike";
  return FormProblem::kDamaged;
}

// Empties every field the role's form does not fill. The program leaves them zero, so text in
// one was put there by hand: every output shows the form as the applicant saw it, and none
// carries what no one was asked.
void EmptyFieldsNotFilled(DecodedForm& form) {
  bool filled[kFieldCount] = {};
  filled[static_cast<int>(Field::kRoleName)] = filled[static_cast<int>(Field::kDateStamp)] = true;
  for (const Question* q : AskedQuestions(form.role)) filled[static_cast<int>(q->field)] = true;
  for (int f = 0; f < kFieldCount; ++f) {
    if (filled[f]) continue;
    const RecordSpan& span = FieldSpan(static_cast<Field>(f));
    std::memset(form.record.bytes + span.offset, 0, static_cast<size_t>(span.bytes));
  }
}

}  // namespace

bool ReadDateStamp(std::string_view stamp, FormDate& date) {
  if (stamp.size() != 6) return false;
  int digits[6];
  for (int i = 0; i < 6; ++i) {
    if (stamp[i] < '0' || stamp[i] > '9') return false;
    digits[i] = stamp[i] - '0';
  }
  int day = digits[0] * 10 + digits[1];
  int month = digits[2] * 10 + digits[3];
  int yy = digits[4] * 10 + digits[5];
  int year = (yy >= kCenturyPivot ? 1900 : 2000) + yy;
  constexpr int kDaysIn[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return false;
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  int days = kDaysIn[month] + (month == 2 && leap ? 1 : 0);
  if (day < 1 || day > days) return false;
  date = {static_cast<uint16_t>(year), static_cast<uint8_t>(month), static_cast<uint8_t>(day)};
  return true;
}

ApplyRecordBytes Unscrambled(const uint8_t* bytes, uint8_t key) {
  ApplyRecordBytes record;
  for (size_t i = 0; i < kApplyRecordBytes; ++i) record.bytes[i] = static_cast<uint8_t>(bytes[i] ^ key);
  return record;
}

FormProblem DecodeForm(const uint8_t* bytes, size_t size, uint8_t key, DecodedForm& form,
                       std::string& message) {
  if (size == 0) {
    message = "empty: the applicant left the menu with Esc, so no form was filled in";
    return FormProblem::kEmpty;
  }
  if (size != kApplyRecordBytes) {
    message = "wrong size: " + std::to_string(size) + " bytes, a form is exactly " +
              std::to_string(kApplyRecordBytes);
    return FormProblem::kWrongSize;
  }
  FormProblem problem = CheckReserved(bytes, key, message);
  if (problem != FormProblem::kNone) return problem;

  form.record = Unscrambled(bytes, key);
  for (int f = 0; f < kFieldCount; ++f) {
    const RecordSpan& span = FieldSpan(static_cast<Field>(f));
    uint8_t length = form.record.bytes[span.offset];
    if (length > span.capacity) {
      message = "field " + std::string(span.name) + " has length " + std::to_string(length) +
                ", over its capacity of " + std::to_string(span.capacity) + ": the form is damaged";
      return FormProblem::kLengthOverCapacity;
    }
  }

  std::string_view role_name = FieldChars(form.record, Field::kRoleName);
  form.role = 0;
  for (int r = 1; r <= kRoleCount; ++r)
    if (role_name == RoleList[r]) form.role = r;
  if (form.role == 0) {
    message = "role name \"" + Cp437ToUtf8(role_name, ControlCodes::kAsGlyphs) +
              "\" is none of the six roles (";
    for (int r = 1; r <= kRoleCount; ++r) message += (r > 1 ? ", " : "") + std::string(RoleList[r]);
    message += ")";
    return FormProblem::kUnknownRole;
  }
  EmptyFieldsNotFilled(form);

  form.has_date = ReadDateStamp(FieldChars(form.record, Field::kDateStamp), form.date);
  if (!form.has_date) form.date = {};
  return FormProblem::kNone;
}
