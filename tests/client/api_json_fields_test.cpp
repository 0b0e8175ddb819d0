/*
 * Checks the JSON field readers against hand-built values: required and optional strings,
 * non-negative finite numbers, ISO dates normalised to UTC, filtering of arrays down to objects,
 * validation of path segments and detection of whole numbers. Required readers must throw
 * FormatError with the generic message, while optional readers return nullopt for anything
 * unacceptable. The table-driven tests trace each input so that a failure names the case that
 * caused it.
 */
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <cmath>
#include <limits>

#include "core/api/json_fields.hpp"
#include "core/errors/format_error.hpp"

namespace zelmor {
namespace {

// The text is wrapped in brackets so that a bare scalar such as 1e300 or true goes through the
// real JSON parser as a one-element array, and the test sees the value exactly as a parsed
// response would carry it.
QJsonValue parsed(const char* text) {
  return QJsonDocument::fromJson(QByteArray("[") + text + "]").array().at(0);
}

TEST(JsonFields, StringFieldTakesNonEmptyTextsOrTheFallback) {
  const QJsonObject object{{"name", "Zelmor"}, {"empty", ""}, {"number", 5}};
  EXPECT_EQ(stringField(object, u"name"), "Zelmor");
  EXPECT_EQ(stringField(object, u"empty", QStringLiteral("fb")), "fb");
  EXPECT_EQ(stringField(object, u"missing", QStringLiteral("fb")), "fb");
  // With no fallback, an empty string, an absent key and a non-string value must all throw, unlike
  // the calls above where empty and missing return the fallback.
  for (const char16_t* key : {u"empty", u"missing", u"number"}) {
    try {
      stringField(object, key);
      // This line is reached only if the call returned; a throw of any other type escapes and
      // fails the test.
      ADD_FAILURE() << "accepted";
    } catch (const FormatError& e) {
      EXPECT_STREQ(e.what(), "Invalid response");
    }
  }
}

TEST(JsonFields, OptionalReadersKeepOnlyAcceptableValues) {
  EXPECT_EQ(optionalString(QJsonValue("x")), "x");
  EXPECT_EQ(optionalString(QJsonValue("")), std::nullopt);
  EXPECT_EQ(optionalString(QJsonValue(3)), std::nullopt);

  struct NumberCase {
    QJsonValue value;
    std::optional<double> expected;
  };
  // An acceptable number is finite and non-negative: zero passes, while -1 and infinity do not,
  // and a numeric string is never converted.
  const NumberCase numbers[] = {
      {QJsonValue(0), 0.0},
      {QJsonValue(12.5), 12.5},
      {QJsonValue(-1), std::nullopt},
      {QJsonValue("3"), std::nullopt},
      {QJsonValue(std::numeric_limits<double>::infinity()), std::nullopt},
      {QJsonValue(QJsonValue::Null), std::nullopt},
  };
  for (const auto& c : numbers) EXPECT_EQ(optionalNumber(c.value), c.expected);

  struct DateCase {
    const char* text;
    std::optional<QDateTime> expected;
  };
  const QDateTime noonUtc(QDate(2026, 5, 1), QTime(12, 0), Qt::UTC);
  // Every accepted form must equal noon UTC: 15:30 at +03:30, minus the offset, gives 12:00, and a
  // zero fraction changes nothing. A time without an offset is read as local time, so its expected
  // value is local noon converted to UTC.
  const DateCase dates[] = {
      {"2026-05-01T12:00:00Z", noonUtc},
      {"2026-05-01T15:30:00+03:30", noonUtc},
      {"2026-05-01T12:00:00.000Z", noonUtc},
      {"2026-05-01T12:00:00", QDateTime(QDate(2026, 5, 1), QTime(12, 0), Qt::LocalTime).toUTC()},
      {"yesterday", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : dates) {
    SCOPED_TRACE(c.text);
    const auto date = optionalDate(QJsonValue(c.text));
    EXPECT_EQ(date, c.expected);
    // QDateTime equality compares instants, so the time spec is checked separately to require a
    // result that is already in UTC.
    if (date) {
      EXPECT_EQ(date->timeSpec(), Qt::UTC);
    }
  }
  EXPECT_EQ(optionalDate(QJsonValue(5)), std::nullopt);
}

TEST(JsonFields, ObjectListDropsEverythingButObjects) {
  const QJsonArray mixed{QJsonObject{{"a", 1}}, 2, "x", QJsonObject{{"b", 2}}, QJsonArray{}};
  const auto objects = objectList(mixed);
  ASSERT_EQ(objects.size(), 2);
  EXPECT_EQ(objects[0].value("a"), 1);
  EXPECT_EQ(objects[1].value("b"), 2);
  // Neither a single object nor an undefined value is an array, so each yields an empty list.
  EXPECT_TRUE(objectList(QJsonObject{{"a", 1}}).isEmpty());
  EXPECT_TRUE(objectList(QJsonValue()).isEmpty());
}

TEST(JsonFields, PathIdAcceptsOnlySafeSegments) {
  struct Case {
    QString id;
    bool accepted;
  };
  // The limit is exactly 128 characters. Letters, digits, underscore and hyphen pass, while a
  // slash, a dot segment, a space, a newline and a percent escape are each rejected.
  const Case cases[] = {
      {QString(128, 'a'), true},
      {QString(129, 'a'), false},
      {"", false},
      {"acc_1-X", true},
      {"a/b", false},
      {"..", false},
      {"a b", false},
      {"abc\n", false},
      {"ab%2F", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id.toStdString());
    if (c.accepted) {
      // An accepted id comes back unchanged.
      EXPECT_EQ(pathId(c.id), c.id);
    } else {
      EXPECT_THROW(pathId(c.id), FormatError);
    }
  }
}

TEST(JsonFields, IntegerValueTellsWholeNumbersFromReals) {
  EXPECT_EQ(integerValue(parsed("1")), 1);
  EXPECT_EQ(integerValue(parsed("-7")), -7);
  // 150.5 and 1e-3 have fractions, 1e300 is whole but far too large for an integer, and a quoted
  // number or a boolean is not a number at all.
  EXPECT_EQ(integerValue(parsed("150.5")), std::nullopt);
  EXPECT_EQ(integerValue(parsed("1e-3")), std::nullopt);
  EXPECT_EQ(integerValue(parsed("1e300")), std::nullopt);
  EXPECT_EQ(integerValue(parsed("\"1\"")), std::nullopt);
  EXPECT_EQ(integerValue(parsed("true")), std::nullopt);
}

}  // namespace
}  // namespace zelmor
