#include "ravixconf/ConfigDataBuilder.h"

#include <cstdio>

#include "ravixconf/ConfigExceptions.h"

namespace ravix {
namespace config {

void ConfigDataBuilder::ObjectBuilder::ValidateKey(const std::string& key) const {
  if (key.empty()) throw InvalidParameterException("key", "empty string is forbidden", RAVIX_HERE);
  if (key == ConfigObject::kReservedTypeKeyword) throw InvalidParameterException("key", "reserved type keyword", RAVIX_HERE);
  if (members_.count(key)) throw InvalidParameterException("key", "keys may only be specified once", RAVIX_HERE);
}

std::unique_ptr<ConfigData> ConfigDataBuilder::ObjectBuilder::Build() {
  return std::make_unique<ConfigData>(BuildBare());
}

ConfigData ConfigDataBuilder::ObjectBuilder::BuildBare() {
  return ConfigData(ConfigObject(std::move(typeName_), std::move(members_)), ConfigData::kNoSource, ConfigData::kNoLine);
}

ConfigDataBuilder::ArrayBuilder& ConfigDataBuilder::ArrayBuilder::With(std::unique_ptr<ConfigData> value) {
  if (!value) throw InvalidParameterException("value", "null pointer", RAVIX_HERE);
  elements_.push_back(std::move(*value));
  return *this;
}

std::unique_ptr<ConfigData> ConfigDataBuilder::ArrayBuilder::Build() { return std::make_unique<ConfigData>(BuildBare()); }

ConfigData ConfigDataBuilder::ArrayBuilder::BuildBare() {
  return ConfigData(std::move(elements_), ConfigData::kNoSource, ConfigData::kNoLine);
}

// ---- merging ----

ConfigData& ConfigData::Merge(ConfigData other, bool overwrite) {
  if (type_ != other.type_) throw MismatchedTypeException("Merge()", type_, other.type_, Source());
  switch (type_) {
    case kObject:
      o_->Merge(std::move(*other.o_), overwrite);
      break;
    case kInvalid:
      throw InvalidTypeException(Source());
    default:
      if (overwrite) *this = std::move(other);
      break;
  }
  return *this;
}

ConfigObject& ConfigObject::Merge(ConfigObject other, bool overwrite) {
  if (typeName_ != other.typeName_) {
    throw MismatchedTypeException("Merge()", typeName_, other.typeName_, DataSource(-1, -1));
  }
  for (auto& member : other.members_) {
    auto it = members_.find(member.first);
    if (it != members_.end()) {
      ConfigData incoming(std::move(*member.second));
      it->second->Merge(std::move(incoming), overwrite);
    } else {
      members_.emplace(member.first, std::move(member.second));
    }
  }
  return *this;
}

// ---- JSON text ----

static void EscapeJson(const std::string& text, std::string& out) {
  out.push_back('"');
  for (unsigned char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case 0x08: out += "\\b"; break;
      case 0x09: out += "\\t"; break;
      case 0x0A: out += "\\n"; break;
      case 0x0C: out += "\\f"; break;
      case 0x0D: out += "\\r"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buffer[8];
          std::snprintf(buffer, sizeof(buffer), "\\u%04x", c);
          out += buffer;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
}

static void ExportInto(const ConfigData& data, int flags, std::string& out) {
  switch (data.GetType()) {
    case ConfigData::kBool: out += data.AsA<bool>() ? "true" : "false"; break;
    case ConfigData::kInt: out += std::to_string(data.AsA<long long>()); break;
    case ConfigData::kFloat: out += std::to_string(data.AsA<double>()); break;
    case ConfigData::kString: EscapeJson(data.AsA<std::string>(), out); break;
    case ConfigData::kArray: {
      out.push_back('[');
      bool first = true;
      for (const ConfigData& element : data.AsA<ConfigArray>()) {
        if (!first) out.push_back(',');
        first = false;
        ExportInto(element, flags, out);
      }
      out.push_back(']');
      break;
    }
    case ConfigData::kObject: {
      const ConfigObject& object = data.AsA<ConfigObject>();
      out.push_back('{');
      bool first = true;
      if ((flags & 2) == 0 && !object.GetTypeName().empty()) {
        EscapeJson(ConfigObject::kReservedTypeKeyword, out);
        out.push_back(':');
        EscapeJson(object.GetTypeName(), out);
        first = false;
      }
      for (const auto& member : object.GetMembers()) {
        if (!first) out.push_back(',');
        first = false;
        EscapeJson(member.first, out);
        out.push_back(':');
        ExportInto(*member.second, flags, out);
      }
      out.push_back('}');
      break;
    }
    default: break;
  }
}

std::string ConfigData::ExportJson(int flags) const {
  std::string out;
  ExportInto(*this, flags, out);
  return out;
}

}  // namespace config
}  // namespace ravix
