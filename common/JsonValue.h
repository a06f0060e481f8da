// A shared handle on a JSON value, as the service and the host exchange them.
//
// Copies of a handle share one value (reference counting); a handle read from a member or an
// array element refers to that place inside its parent, so writes through it show in the
// parent. A handle may hold no value (a failed parse, a missing member). Member readers give
// the defaults callers rely on: a missing member reads as empty text, 0, false or no value.
//
// No value is ever nested deeper than `kMaxDepth` arrays and objects: a text nested deeper is
// not JSON to `Parse`, and a write that would nest deeper raises std::length_error. So every
// reader and writer, the library's own and nlohmann's, stays within a bounded stack.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "OssExport.h"

namespace oss {

class OSS_EXPORT TJsonValue {
 public:
  // The deepest nesting of arrays and objects a value may hold; far beyond any real answer.
  static constexpr size_t kMaxDepth = 512;

  // A handle without a value.
  TJsonValue();
  ~TJsonValue();
  TJsonValue(const TJsonValue&);
  TJsonValue& operator=(const TJsonValue&);
  TJsonValue(TJsonValue&&) noexcept;
  TJsonValue& operator=(TJsonValue&&) noexcept;

  // The value of a JSON text, or no value when the text is not JSON.
  static TJsonValue Parse(std::string_view AText);
  static TJsonValue NewObject();
  static TJsonValue NewArray();
  // A new object holding the given text members.
  static TJsonValue NewObject(std::initializer_list<std::pair<std::string, std::string>> AMembers);

  // Whether the handle holds a value.
  bool HasValue() const;
  explicit operator bool() const { return HasValue(); }
  bool IsObject() const;
  bool IsArray() const;
  bool IsBoolean() const;
  bool IsString() const;

  // Member readers (plain names, matched exactly).
  std::string GetText(std::string_view AName) const;
  int64_t GetInt(std::string_view AName) const;
  bool GetBool(std::string_view AName) const;
  double GetDouble(std::string_view AName) const;
  TJsonValue GetValue(std::string_view AName) const;  // also for arrays and objects
  // Whether the member exists and holds a value other than JSON null.
  bool HasMember(std::string_view AName) const;

  // Member writers; a handle without a value, or one that is no object, is made an object.
  void PutText(std::string_view AName, std::string_view AValue);
  void PutInt(std::string_view AName, int64_t AValue);
  void PutBool(std::string_view AName, bool AValue);
  void PutDouble(std::string_view AName, double AValue);
  // Stores `AValue` as the member; afterwards `AValue` refers to the stored member, so that
  // later changes through either handle are one and the same. Raises std::length_error when
  // the document would be nested deeper than `kMaxDepth` (as Append and the writers above,
  // which make a non-object place an object, do).
  void PutValue(std::string_view AName, TJsonValue& AValue);

  // Array access.
  size_t Size() const;
  TJsonValue At(size_t AIndex) const;
  // Appends `AValue` at the end of this array; afterwards `AValue` refers to the new element.
  void Append(TJsonValue& AValue);

  // The value itself as text: a JSON string gives its characters, another value its one-line
  // serialisation, no value empty text.
  std::string AsText() const;
  int64_t AsInt() const;
  bool AsBool() const;

  // One line, no indentation, characters outside ASCII as \u escapes; empty text without value.
  std::string Serialize() const;

  // Whether both handles refer to the same place of the same value.
  bool SameAs(const TJsonValue& AOther) const;

 private:
  struct TImpl;
  OSS_LOCAL explicit TJsonValue(std::shared_ptr<TImpl> AImpl);
  // Makes this handle's value an object when it is none yet, and gives that place.
  OSS_LOCAL TImpl& EnsureObject();
  std::shared_ptr<TImpl> FImpl;
};

}  // namespace oss
