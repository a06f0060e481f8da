#include "JsonValue.h"

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <utility>
#include <vector>

namespace oss {

using nlohmann::json;

// A place in a shared document: the root keeps the whole tree alive, the pointer names the
// value inside it. Resolving on each use keeps a handle valid while its parent grows.
struct TJsonValue::TImpl {
  std::shared_ptr<json> Root;
  json::json_pointer Path;

  json* Resolve() const {
    if (!Root) return nullptr;
    if (Path.empty()) return Root.get();
    try {
      return &Root->at(Path);
    } catch (const json::exception&) {
      return nullptr;
    }
  }
};

namespace {

// Builds the value of a JSON text from nlohmann's parse events, as its own parse does, but
// refuses the first array or object that would open deeper than `kMaxDepth`: the parse ends
// there, so no such value is ever held.
class TCappedTreeBuilder final : public nlohmann::json_sax<json> {
 public:
  explicit TCappedTreeBuilder(json& ARoot) : FRoot(ARoot) {}

  bool null() override { return Put(nullptr); }
  bool boolean(bool AValue) override { return Put(AValue); }
  bool number_integer(number_integer_t AValue) override { return Put(AValue); }
  bool number_unsigned(number_unsigned_t AValue) override { return Put(AValue); }
  bool number_float(number_float_t AValue, const string_t&) override { return Put(AValue); }
  // Copied, not taken: the parser's buffer keeps its room for the next text.
  bool string(string_t& AValue) override { return Put(AValue); }
  // A JSON text holds no binary value.
  bool binary(binary_t&) override { return false; }

  bool start_object(std::size_t) override { return Open(json::value_t::object); }
  bool key(string_t& AName) override {
    // A repeated name takes the place of the earlier member, as in nlohmann's own parse.
    FMember = &FOpen.back()->get_ref<json::object_t&>()[AName];
    return true;
  }
  bool end_object() override { return Close(); }
  bool start_array(std::size_t) override { return Open(json::value_t::array); }
  bool end_array() override { return Close(); }

  bool parse_error(std::size_t, const std::string&, const json::exception&) override {
    return false;
  }

 private:
  bool Put(auto&& AValue) {
    Store(std::forward<decltype(AValue)>(AValue));
    return true;
  }
  // Stores a value where the text has reached: the root, the next element of the open array,
  // or the member whose name came last. Gives the stored value.
  template <class TValue>
  json& Store(TValue&& AValue) {
    if (FOpen.empty()) return FRoot = json(std::forward<TValue>(AValue));
    if (auto* array = FOpen.back()->get_ptr<json::array_t*>())
      return array->emplace_back(std::forward<TValue>(AValue));
    return *FMember = json(std::forward<TValue>(AValue));
  }
  bool Open(json::value_t AKind) {
    if (FOpen.size() >= TJsonValue::kMaxDepth) return false;
    // Open arrays and objects stay where they are: only the innermost one grows.
    FOpen.push_back(&Store(AKind));
    return true;
  }
  bool Close() {
    FOpen.pop_back();
    return true;
  }

  json& FRoot;
  std::vector<json*> FOpen;  // the arrays and objects open at the text's place, outermost first
  json* FMember = nullptr;   // the member whose name came last, in the innermost open object
};

// How many arrays and objects are nested in a value (0 for a number, text, Boolean or null).
// Walked with a list of its own rather than recursion, although every held value is capped.
size_t NestingOf(const json& AValue) {
  size_t deepest = 0;
  std::vector<std::pair<const json*, size_t>> open{{&AValue, 0}};
  while (!open.empty()) {
    const auto [value, above] = open.back();
    open.pop_back();
    if (!value->is_array() && !value->is_object()) continue;
    deepest = std::max(deepest, above + 1);
    for (const json& child : *value) open.emplace_back(&child, above + 1);
  }
  return deepest;
}

// How many levels below its root a place lies: each step of the pointer text begins with "/"
// (a "/" inside a name is written "~1").
size_t PlaceDepth(const json::json_pointer& APath) {
  const std::string text = APath.to_string();
  return static_cast<size_t>(std::count(text.begin(), text.end(), '/'));
}

// Raises when a value nested `ANesting` levels deep would make the document deeper than the
// cap at a place `APlaceDepth` levels below its root.
void CheckNesting(size_t APlaceDepth, size_t ANesting) {
  if (APlaceDepth + ANesting > TJsonValue::kMaxDepth)
    throw std::length_error("JSON value nested deeper than " +
                            std::to_string(TJsonValue::kMaxDepth) + " levels");
}

const json* Member(const json* AObj, std::string_view AName) {
  if (!AObj || !AObj->is_object()) return nullptr;
  auto it = AObj->find(AName);
  if (it == AObj->end() || it->is_null()) return nullptr;
  return &*it;
}

std::string TextOf(const json& AValue) {
  if (AValue.is_string()) return AValue.get<std::string>();
  if (AValue.is_null()) return {};
  return AValue.dump(-1, ' ', true, json::error_handler_t::replace);
}

int64_t IntOf(const json& AValue) {
  if (AValue.is_number_integer() || AValue.is_number_unsigned()) return AValue.get<int64_t>();
  if (AValue.is_number_float()) {
    // Converting a double outside the range (or NaN) is undefined: clamp it first.
    const double d = AValue.get<double>();
    if (!(d == d)) return 0;
    if (d >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
    if (d <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(d);
  }
  if (AValue.is_boolean()) return AValue.get<bool>() ? 1 : 0;
  if (AValue.is_string()) {
    try {
      return std::stoll(AValue.get<std::string>());
    } catch (const std::exception&) {
      return 0;
    }
  }
  return 0;
}

bool BoolOf(const json& AValue) {
  if (AValue.is_boolean()) return AValue.get<bool>();
  if (AValue.is_number()) return AValue.get<double>() != 0;
  if (AValue.is_string()) return AValue.get<std::string>() == "true";
  return false;
}

}  // namespace

TJsonValue::TJsonValue() = default;
TJsonValue::~TJsonValue() = default;
TJsonValue::TJsonValue(const TJsonValue&) = default;
TJsonValue& TJsonValue::operator=(const TJsonValue&) = default;
TJsonValue::TJsonValue(TJsonValue&&) noexcept = default;
TJsonValue& TJsonValue::operator=(TJsonValue&&) noexcept = default;
TJsonValue::TJsonValue(std::shared_ptr<TImpl> AImpl) : FImpl(std::move(AImpl)) {}

TJsonValue TJsonValue::Parse(std::string_view AText) {
  json parsed;
  TCappedTreeBuilder builder(parsed);
  if (!json::sax_parse(AText.begin(), AText.end(), &builder)) return {};
  return TJsonValue(std::make_shared<TImpl>(
      TImpl{std::make_shared<json>(std::move(parsed)), json::json_pointer()}));
}

TJsonValue TJsonValue::NewObject() {
  return TJsonValue(
      std::make_shared<TImpl>(TImpl{std::make_shared<json>(json::object()), json::json_pointer()}));
}

TJsonValue TJsonValue::NewArray() {
  return TJsonValue(
      std::make_shared<TImpl>(TImpl{std::make_shared<json>(json::array()), json::json_pointer()}));
}

TJsonValue TJsonValue::NewObject(
    std::initializer_list<std::pair<std::string, std::string>> AMembers) {
  TJsonValue obj = NewObject();
  for (const auto& [name, value] : AMembers) obj.PutText(name, value);
  return obj;
}

bool TJsonValue::HasValue() const { return FImpl && FImpl->Resolve() != nullptr; }

bool TJsonValue::IsObject() const {
  const json* v = FImpl ? FImpl->Resolve() : nullptr;
  return v && v->is_object();
}

bool TJsonValue::IsArray() const {
  const json* v = FImpl ? FImpl->Resolve() : nullptr;
  return v && v->is_array();
}

bool TJsonValue::IsBoolean() const {
  const json* v = FImpl ? FImpl->Resolve() : nullptr;
  return v && v->is_boolean();
}

bool TJsonValue::IsString() const {
  const json* v = FImpl ? FImpl->Resolve() : nullptr;
  return v && v->is_string();
}

std::string TJsonValue::GetText(std::string_view AName) const {
  const json* m = Member(FImpl ? FImpl->Resolve() : nullptr, AName);
  return m ? TextOf(*m) : std::string();
}

int64_t TJsonValue::GetInt(std::string_view AName) const {
  const json* m = Member(FImpl ? FImpl->Resolve() : nullptr, AName);
  return m ? IntOf(*m) : 0;
}

bool TJsonValue::GetBool(std::string_view AName) const {
  const json* m = Member(FImpl ? FImpl->Resolve() : nullptr, AName);
  return m ? BoolOf(*m) : false;
}

double TJsonValue::GetDouble(std::string_view AName) const {
  const json* m = Member(FImpl ? FImpl->Resolve() : nullptr, AName);
  return m && m->is_number() ? m->get<double>() : 0.0;
}

TJsonValue TJsonValue::GetValue(std::string_view AName) const {
  if (!Member(FImpl ? FImpl->Resolve() : nullptr, AName)) return {};
  return TJsonValue(std::make_shared<TImpl>(TImpl{FImpl->Root, FImpl->Path / std::string(AName)}));
}

bool TJsonValue::HasMember(std::string_view AName) const {
  return Member(FImpl ? FImpl->Resolve() : nullptr, AName) != nullptr;
}

TJsonValue::TImpl& TJsonValue::EnsureObject() {
  json* v = FImpl ? FImpl->Resolve() : nullptr;
  if (!v) {
    FImpl = std::make_shared<TImpl>(
        TImpl{std::make_shared<json>(json::object()), json::json_pointer()});
  } else if (!v->is_object()) {
    CheckNesting(PlaceDepth(FImpl->Path), 1);
    *v = json::object();
  }
  return *FImpl;
}

void TJsonValue::PutText(std::string_view AName, std::string_view AValue) {
  (*EnsureObject().Resolve())[std::string(AName)] = std::string(AValue);
}

void TJsonValue::PutInt(std::string_view AName, int64_t AValue) {
  (*EnsureObject().Resolve())[std::string(AName)] = AValue;
}

void TJsonValue::PutBool(std::string_view AName, bool AValue) {
  (*EnsureObject().Resolve())[std::string(AName)] = AValue;
}

void TJsonValue::PutDouble(std::string_view AName, double AValue) {
  (*EnsureObject().Resolve())[std::string(AName)] = AValue;
}

void TJsonValue::PutValue(std::string_view AName, TJsonValue& AValue) {
  json& obj = *EnsureObject().Resolve();
  const json* v = AValue.FImpl ? AValue.FImpl->Resolve() : nullptr;
  if (v) CheckNesting(PlaceDepth(FImpl->Path) + 1, NestingOf(*v));
  json copy = v ? *v : json();  // taken first: the value may live inside this same tree
  obj[std::string(AName)] = std::move(copy);
  AValue =
      TJsonValue(std::make_shared<TImpl>(TImpl{FImpl->Root, FImpl->Path / std::string(AName)}));
}

size_t TJsonValue::Size() const {
  const json* v = FImpl ? FImpl->Resolve() : nullptr;
  return v && (v->is_array() || v->is_object()) ? v->size() : 0;
}

TJsonValue TJsonValue::At(size_t AIndex) const {
  const json* v = FImpl ? FImpl->Resolve() : nullptr;
  if (!v || !v->is_array() || AIndex >= v->size()) return {};
  return TJsonValue(std::make_shared<TImpl>(TImpl{FImpl->Root, FImpl->Path / AIndex}));
}

void TJsonValue::Append(TJsonValue& AValue) {
  json* arr = FImpl ? FImpl->Resolve() : nullptr;
  if (!arr || !arr->is_array()) return;
  const json* v = AValue.FImpl ? AValue.FImpl->Resolve() : nullptr;
  if (v) CheckNesting(PlaceDepth(FImpl->Path) + 1, NestingOf(*v));
  json copy = v ? *v : json();
  arr->push_back(std::move(copy));
  AValue = TJsonValue(std::make_shared<TImpl>(TImpl{FImpl->Root, FImpl->Path / (arr->size() - 1)}));
}

std::string TJsonValue::AsText() const {
  const json* v = FImpl ? FImpl->Resolve() : nullptr;
  return v ? TextOf(*v) : std::string();
}

int64_t TJsonValue::AsInt() const {
  const json* v = FImpl ? FImpl->Resolve() : nullptr;
  return v ? IntOf(*v) : 0;
}

bool TJsonValue::AsBool() const {
  const json* v = FImpl ? FImpl->Resolve() : nullptr;
  return v ? BoolOf(*v) : false;
}

std::string TJsonValue::Serialize() const {
  const json* v = FImpl ? FImpl->Resolve() : nullptr;
  // ensure_ascii writes every character outside ASCII as a \u escape.
  return v ? v->dump(-1, ' ', true, json::error_handler_t::replace) : std::string();
}

bool TJsonValue::SameAs(const TJsonValue& AOther) const {
  if (!FImpl || !AOther.FImpl) return false;
  return FImpl->Root == AOther.FImpl->Root && FImpl->Path == AOther.FImpl->Path;
}

}  // namespace oss
