#include "Protocol.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "JsonText.h"

namespace assetsprotocol {

namespace {

const char* opName(Message::Op op) {
    switch (op) {
        case Message::Op::QUERY:
            return "query";
        case Message::Op::REQUEST:
            return "request";
        case Message::Op::PRIORITY:
            return "priority";
        case Message::Op::STATE:
            return "state";
    }
    return "";
}

bool opOf(const std::string& name, Message::Op& op) {
    for (auto candidate : {Message::Op::QUERY, Message::Op::REQUEST, Message::Op::PRIORITY, Message::Op::STATE}) {
        if (name == opName(candidate)) {
            op = candidate;
            return true;
        }
    }
    return false;
}

}  // namespace

std::string encode(const Message& message) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.StartObject();
    writer.Key("op");
    writer.String(opName(message.op));
    const bool byRequest = message.op == Message::Op::QUERY || message.op == Message::Op::REQUEST;
    writer.Key(byRequest ? "request" : "id");
    writer.String(message.id.c_str(), message.id.size());
    if (message.op == Message::Op::PRIORITY) {
        writer.Key("priority");
        writer.Int(message.number);
    }
    if (message.op == Message::Op::STATE) {
        writer.Key("state");
        writer.Int(message.number);
        writer.Key("path");
        writer.String(message.path.c_str(), message.path.size());
    }
    writer.EndObject();
    return buffer.GetString();
}

bool decode(const std::string& text, Message& message) {
    rapidjson::Document document;
    std::string op;
    if (!assetsjson::parse(text, document) || !assetsjson::getString(document, "op", op) ||
        !opOf(op, message.op)) {
        return false;
    }
    switch (message.op) {
        case Message::Op::QUERY:
        case Message::Op::REQUEST:
            return assetsjson::getString(document, "request", message.id);
        case Message::Op::PRIORITY:
            return assetsjson::getString(document, "id", message.id) &&
                   assetsjson::getInt(document, "priority", message.number);
        case Message::Op::STATE:
            return assetsjson::getString(document, "id", message.id) &&
                   assetsjson::getInt(document, "state", message.number) && message.number >= 0 &&
                   message.number <= 4 && assetsjson::getString(document, "path", message.path);
    }
    return false;
}

}  // namespace assetsprotocol
