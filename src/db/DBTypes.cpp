/*
 * Turns enum sets of the database into text and back, and reads two kinds of back-end answers into
 * plain values. The enum's own key table drives the conversions, so a new enum value is picked up
 * without a change here. Answers of an unexpected type fall back to a default or are skipped,
 * while a number too large for 32 bits raises an error. The functions keep no state between calls.
 */
#include "db/DBTypes.h"

#include <cmath>
#include <limits>

#include "framework/Enum.h"
#include "framework/TextHelpers.h"
#include "interfaces/PersistentStorage.h"

namespace tessaron {

std::string DBUserLevelRoleName(TDBUserLevel iLevel) {
  return "tessaron_" + LowerCase(TEnum<TDBUserLevel>::ToKey(iLevel));
}

std::string DatabaseSearchFieldsToString(TDatabaseSearchFields iFields) {
  return TEnumSet<TDatabaseSearchFields>::ToString(iFields);
}

TDatabaseSearchFields DatabaseSearchFieldsFromString(const std::string& iText, TDatabaseSearchFields iDefault) {
  if (iText.empty()) return iDefault;
  if (iText == "-") return {};
  if (iText == "All") return TEnumSet<TDatabaseSearchFields>::AllValues();
  TDatabaseSearchFields result;
  size_t start = 0;
  // For "a, b" (size 4) the first key ends at 1 and start becomes 2; with no comma left the second
  // ends at 4 and start becomes 5, which ends the loop.
  while (start <= iText.size()) {
    size_t comma = iText.find(',', start);
    if (comma == std::string::npos) comma = iText.size();
    const std::string key = Trim(iText.substr(start, comma - start));
    for (size_t v = 0; v < TEnumTraits<TDatabaseSearchField>::Count; ++v) {
      const auto field = TDatabaseSearchField(v);
      // Unknown keys and empty parts add nothing, so a text of unknown keys gives the empty set,
      // not iDefault.
      if (!key.empty() && key == TEnum<TDatabaseSearchField>::ToKey(field)) result.Include(field);
    }
    start = comma + 1;
  }
  return result;
}

namespace {

// An integer member as the 32-bit value it must fit; iDefault when missing
// or no number.
int32_t AssignmentInteger(const TRef<IPersistentObject>& iObject, const char* iName, int32_t iDefault) {
  TRef<IPersistentStorage> value = iObject->FindValue(iName);
  if (!value || value->GetType() != ptNumber) return iDefault;
  const double number = std::nearbyint(value->AsNumber()->GetValue());
  // Tested before the cast, which is undefined for a double outside the range; written as a
  // negation so that NaN fails too.
  if (!(number >= std::numeric_limits<int32_t>::min() && number <= std::numeric_limits<int32_t>::max()))
    throw ERangeError("Range check error");
  return static_cast<int32_t>(number);
}

}  // namespace

void LoadTemplateAssignments(const TRef<IPersistentArray>& iAssignments, TTemplateAssignments& oGrid) {
  // Cleared before the null test, so a missing array leaves an empty grid rather than the previous
  // one.
  for (auto& day : oGrid)
    for (auto& cell : day) cell.clear();
  if (!iAssignments) return;
  for (int32_t i = 0; i < iAssignments->GetCount(); ++i) {
    TRef<IPersistentStorage> element = iAssignments->GetItem(i);
    if (!element || element->GetType() != ptObject) continue;
    TRef<IPersistentObject> object = element->AsObject();
    // The defaults 0 and -1 lie outside the accepted ranges, so an element without a day or hour
    // is skipped.
    const int32_t day = AssignmentInteger(object, "Day", 0);
    const int32_t hour = AssignmentInteger(object, "Hour", -1);
    if (day >= 1 && day <= 7 && hour >= 0 && hour <= 23)
      oGrid[day - 1][hour] = object->FindString("Template", std::string());
  }
}

TDBSchedulerOptions GetDBSchedulerOptions(const TRef<IDBConnection>& iConnection, TDBSchedulerOptions iDefault) {
  TDBSchedulerOptions result;
  for (size_t v = 0; v < TEnumTraits<TDBSchedulerOption>::Count; ++v) {
    const auto option = TDBSchedulerOption(v);
    const std::string key = TEnum<TDBSchedulerOption>::ToKey(option);
    std::string value = iDefault.Contains(option) ? "on" : "off";
    TRef<IPersistentStorage> answer = iConnection->ProcessRequest("GET", "/config/" + key, nullptr, nullptr);
    // A text answer replaces the default even when it is not "on": "off" or "On" switches the
    // option off.
    if (answer && answer->GetType() == ptString) value = answer->AsString()->GetValue();
    if (value == "on") result.Include(option);
  }
  return result;
}

}  // namespace tessaron
