// Decoding one form file: the 418 scrambled bytes back into an ApplyRecord, checked the way the
// program writes it (size, reserved bytes, length bytes, role name), with only the fields its
// role fills, and its DDMMYY date read as a calendar date. Pure: bytes in, a form or a problem out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <string_view>

#include "questions.h"
#include "record_layout.h"

// What is wrong with a file that is not a readable form; kNone for a good form.
enum class FormProblem : uint8_t {
  kNone,
  kEmpty,             // 0 bytes: the applicant left the menu with Esc
  kWrongSize,         // any other size than 418
  kOtherKey,          // reserved bytes not zero, and all alike: scrambled with another key
  kDamaged,           // reserved bytes not zero and not alike: the bytes were changed
  kLengthOverCapacity,
  kUnknownRole,
};

// Two-digit years from kCenturyPivot to 99 are 19YY, the others 20YY: the program's forms date
// from 1980 to 2079.
constexpr int kCenturyPivot = 80;

struct FormDate {
  uint16_t year;
  uint8_t month;  // 1..12
  uint8_t day;    // 1..31, valid for the month
};

struct DecodedForm {
  ApplyRecordBytes record;  // unscrambled; the fields its role does not fill are empty
  int role;                 // 1..6, the index of RoleName in RoleList
  bool has_date;            // DateStamp is six digits of a real date
  FormDate date;
};

// The kApplyRecordBytes bytes at `bytes` unscrambled with `key`, every field as it came.
ApplyRecordBytes Unscrambled(const uint8_t* bytes, uint8_t key);

// Decodes `size` bytes scrambled with `key`. On kNone `form` holds the form, every field that
// its role does not fill (the role's questions, the role name and the date stamp) emptied;
// otherwise `message` says what is wrong, in words for the person who runs the reader.
FormProblem DecodeForm(const uint8_t* bytes, size_t size, uint8_t key, DecodedForm& form,
                       std::string& message);

// A DDMMYY stamp as a date; false when it is not six digits of a real day.
bool ReadDateStamp(std::string_view stamp, FormDate& date);
