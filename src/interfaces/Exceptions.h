// The exception family of the program.  Texts meant for the user travel in
// EMessage; the others carry the names the rest of the program catches by.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <utility>

namespace tessaron {

class Exception : public std::exception {
 public:
  explicit Exception(std::string iMessage) : fMessage(std::move(iMessage)) {}
  const char* what() const noexcept override { return fMessage.c_str(); }
  const std::string& Message() const noexcept { return fMessage; }
  void SetMessage(std::string iMessage) { fMessage = std::move(iMessage); }

 private:
  std::string fMessage;
};

#define TESSARON_DECLARE_EXCEPTION(Name, Base)        \
  class Name : public Base {                          \
   public:                                            \
    using Base::Base;                                 \
  }

// A message meant for the user (shown in dialogs, written to the log).
TESSARON_DECLARE_EXCEPTION(EMessage, Exception);
// Destroying an object that is still referenced, and other misuse of pointers.
TESSARON_DECLARE_EXCEPTION(EInvalidPointer, Exception);
// Conversion of text to a number, date or other value failed.
TESSARON_DECLARE_EXCEPTION(EConvertError, Exception);
// File could not be opened, read or written.
TESSARON_DECLARE_EXCEPTION(EInOutError, Exception);
// An index outside a list.
TESSARON_DECLARE_EXCEPTION(EListError, Exception);

// Asking an object for an interface or kind it does not have.
TESSARON_DECLARE_EXCEPTION(EInvalidCast, Exception);
// A number outside the range of its target type.
TESSARON_DECLARE_EXCEPTION(ERangeError, Exception);
// An integer calculation whose result does not fit its type.
TESSARON_DECLARE_EXCEPTION(EIntOverflow, Exception);
// XML that is not well-formed, or a misused XML node.
TESSARON_DECLARE_EXCEPTION(EXMLDocError, Exception);
// JSON text that cannot be read.
TESSARON_DECLARE_EXCEPTION(EJSONError, Exception);
// A long operation stopped on the user's request ("Aborted").
TESSARON_DECLARE_EXCEPTION(EAbort, Exception);

// A line of an imported file that cannot be read; the message names the file
// and the line, and the line number (from 1) travels with it.
class EInvalidLine : public Exception {
 public:
  EInvalidLine(std::string iMessage, int32_t iLineNumber) : Exception(std::move(iMessage)), fLineNumber(iLineNumber) {}
  int32_t GetLineNumber() const noexcept { return fLineNumber; }

 private:
  int32_t fLineNumber;
};

}  // namespace tessaron
