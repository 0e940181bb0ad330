// Reading and writing the key/value documents of the request interface.
// Upload fields are read with defaults: a missing field or one of another
// type gives the empty text or 0.
#pragma once

#include <cstdint>
#include <string>

#include "interfaces/PersistentStorage.h"
#include "interfaces/Types.h"

namespace tessaron {

// A text field; "" when missing or not a text.
std::string DocString(const TRef<IPersistentObject>& iObject, const std::string& iName);
// A number field; 0 when missing or not a number.
double DocNumber(const TRef<IPersistentObject>& iObject, const std::string& iName);
// A number field rounded to a whole value; 0 when missing or not a number;
// ERangeError when it does not fit in 32 bits.
int32_t DocInteger(const TRef<IPersistentObject>& iObject, const std::string& iName);
// A date-time text ("yyyy-mm-ddThh:nn:ss"); 0 when missing or of another form.
TDateTime DocDateTime(const TRef<IPersistentObject>& iObject, const std::string& iName);

// Date-times as documents carry them: "yyyy-mm-ddThh:nn:ss", the empty text for 0.
std::string DocFormatDateTime(TDateTime iValue);
TDateTime DocParseDateTime(const std::string& iText);

// An ID for "_id": decimal text.
std::string DocID(int64_t iID);
// Text to a 32-bit integer; EConvertError when it is none.
int32_t DocStrToInt(const std::string& iText);

}  // namespace tessaron
