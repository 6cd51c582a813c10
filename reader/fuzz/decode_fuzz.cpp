// libFuzzer target for the form decoder: any bytes of any length, decoded with the built-in key
// and with a key taken from the input, give a form or a problem, never a crash; a decoded form
// prints as valid UTF-8 in every format.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "cp437/utf8.h"
#include "reader/form_decode.h"
#include "reader/form_print.h"

namespace {

void CheckUtf8(const std::string& text) {
  if (SanitizeUtf8(text, true) != text) std::abort();
}

void DecodeAndPrint(const uint8_t* data, size_t size, uint8_t key) {
  DecodedForm form;
  std::string message;
  FormProblem problem = DecodeForm(data, size, key, form, message);
  if (problem != FormProblem::kNone) {
    if (message.empty()) std::abort();
    CheckUtf8(message);
    return;
  }
  if (size != kApplyRecordBytes || form.role < 1 || form.role > kRoleCount) std::abort();
  CheckUtf8(FormText(form, "fuzz.frm"));
  CheckUtf8(FormJson(form, "fuzz.frm"));
  CheckUtf8(FormCsvRow(form, "fuzz.frm", true));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  DecodeAndPrint(data, size, FormKey);
  // The key that makes the first reserved byte zero reaches past the reserved check more often.
  if (size == kApplyRecordBytes) DecodeAndPrint(data, size, data[52]);
  return 0;
}
