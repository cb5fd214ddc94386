/*
 * Defines the MsgSpec error ids raised while decoding definitions, looking up fields and parsing
 * forms. Each KX_MSG call gives a severity, a count equal to the number of %name% placeholders in
 * its text, a generic class, the ES_SUPP subsystem and a code from 400 to 413. Callers fill the
 * placeholders in text order by streaming values into the Error, as in e->Set(UnknownType) << type
 * << field.
 */
#include "spec/msgspec.h"

// clang-format off
const ErrorId MsgSpec::UnknownType     = KX_MSG(E_FAILED, 2, EV_ILLEGAL, ES_SUPP, 400, "Unknown type '%type%' for field '%field%'.");
const ErrorId MsgSpec::UnknownOption   = KX_MSG(E_FAILED, 2, EV_ILLEGAL, ES_SUPP, 401, "Unknown option '%option%' for field '%field%'.");
const ErrorId MsgSpec::UnknownField    = KX_MSG(E_FAILED, 1, EV_UNKNOWN, ES_SUPP, 402, "Unknown field name '%field%'.");
const ErrorId MsgSpec::NoNumberedField = KX_MSG(E_FAILED, 0, EV_UNKNOWN, ES_SUPP, 403, "Can't find numbered field in spec.");
const ErrorId MsgSpec::SyntaxError     = KX_MSG(E_FAILED, 1, EV_USAGE, ES_SUPP, 404, "Syntax error in '%value%'.");
const ErrorId MsgSpec::NoEndQuote      = KX_MSG(E_FAILED, 1, EV_USAGE, ES_SUPP, 405, "No matching end quote in '%value%'.");
const ErrorId MsgSpec::TooManyEntries  = KX_MSG(E_FAILED, 1, EV_USAGE, ES_SUPP, 406, "Too many entries for field '%field%'.");
const ErrorId MsgSpec::NotAllowedValue = KX_MSG(E_FAILED, 2, EV_USAGE, ES_SUPP, 407, "Value for field '%field%' must be one of %text%.");
const ErrorId MsgSpec::MissingRequired = KX_MSG(E_FAILED, 1, EV_USAGE, ES_SUPP, 408, "Missing required field '%field%'.");
const ErrorId MsgSpec::ErrorAtLine     = KX_MSG(E_FAILED, 1, EV_USAGE, ES_SUPP, 409, "Error detected at line %line%.");
const ErrorId MsgSpec::WrongWordCount  = KX_MSG(E_FAILED, 1, EV_USAGE, ES_SUPP, 410, "Wrong number of words for field '%field%'.");
// Only these two are E_FATAL: they mark a SpecData asked for a slot it does not serve, and
// SpecData::Set's base version raises SetCalled.
const ErrorId MsgSpec::GetCalled       = KX_MSG(E_FATAL, 0, EV_FAULT, ES_SUPP, 411, "SpecData::Get called!");
const ErrorId MsgSpec::SetCalled       = KX_MSG(E_FATAL, 0, EV_FAULT, ES_SUPP, 412, "SpecData::Set called!");
const ErrorId MsgSpec::NulInForm       = KX_MSG(E_FAILED, 0, EV_USAGE, ES_SUPP, 413, "A form may not hold a NUL byte.");
// clang-format on
