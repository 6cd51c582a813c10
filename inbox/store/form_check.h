// Whether 418 bytes are an application form as the program writes them: decoded with the
// reader's decoder (size, reserved bytes, length bytes, one of the six roles), and no field
// holding a code the program's editor never stores.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "form_decode.h"

// True for a form; otherwise `reason` says, in one line, what makes the bytes no form.
bool CheckForm(std::span<const uint8_t> bytes, DecodedForm& form, std::string& reason);
