// The node graph's packets, handlers, ports and builders: call policies,
// their texts, nested exceptions, fan-out, casts and port diagnostics.
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <array>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "node_test_support.h"
#include "ravix/node/node.h"
#include "ravix/node/node_builder.h"
#include "ravix/primitives/frame_payload.h"

namespace ravix {
namespace node {
namespace {

using node_test::Contains;
using node_test::ThrownText;
using IntHandler = TypedEventHandler<int>;

using test_support::StartsWith;
// The length test must come first: with a longer suffix the unsigned subtraction would wrap round,
// and compare would throw out_of_range.
bool EndsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Start of the error texts for an int handler named "h". It stops before the closing quote, so the
// expected endings begin with that quote.
const std::string kIntPrefix = "Trying to call TypedEventHandler 'h', type 'int";

TEST(NodePackets, CastsByTypeNameText) {
  std::unique_ptr<Packet> packet = MakePacket<int>(std::vector<int>{4, 5});
  // The cast takes the packet over and hands the same values back under their type; a null packet
  // passes through as null instead of failing.
  auto typed = PacketToTypedPacket<int>(std::move(packet));
  ASSERT_TRUE(typed);
  EXPECT_EQ(typed->values, (std::vector<int>{4, 5}));
  EXPECT_EQ(PacketToTypedPacket<int>(nullptr), nullptr);

  // The error names both types in readable form, the wanted one first, so a wiring mistake can be
  // understood from the text alone.
  const std::string text = ThrownText<InputException>(
      [] { PacketToTypedPacket<int>(std::unique_ptr<Packet>(MakePacket<short>(short{1}))); });
  EXPECT_EQ(text, "PacketToTypedPacket: Could not cast Packet to TypedPacket<int> because the Packet is really a "
                  "TypedPacket<short>.");
}

TEST(NodePackets, CopiesEveryValue) {
  TypedPacket<primitives::FramePayload> packet;
  packet.values.emplace_back(3, 1, 1);
  // The feature sits behind a shared pointer, so a plain member-wise copy would leave both packets
  // with one vector. Kaldi fills a new vector with zeros, which is why the original must still
  // read 0 after the copy is set to 7.
  packet.values[0].setChannelFeature(boost::make_shared<kaldi::Vector<float>>(2), primitives::FeatureTypeT(), 0);
  TypedPacket<primitives::FramePayload> copy(packet);
  (*copy.values[0].channelFeature(primitives::FeatureTypeT(), 0))(0) = 7.0f;
  EXPECT_EQ((*packet.values[0].channelFeature(primitives::FeatureTypeT(), 0))(0), 0.0f);
  EXPECT_EQ(copy.values[0].frameIndex(), 3);
}

// Covers construction from a name alone, with a callback for whole packets, and with a callback
// for single values, the form marked by the extra 0 argument.
TEST(NodeHandlers, EmptyNamesAreRefusedByEveryConstructor) {
  const std::string text =
      "You have tried to create an EventHandler (or TypedEventHandler) with empty name, and it is not allowed.";
  EXPECT_EQ(ThrownText<HandlerException>([] { IntHandler(""); }), text);
  EXPECT_EQ(ThrownText<HandlerException>([] { IntHandler("", [](TypedPacket<int>::UPtr) {}); }), text);
  EXPECT_EQ(ThrownText<HandlerException>([] { IntHandler("", [](int) {}, 0); }), text);
}

// What one policy does with a null and an empty packet: delivered to the
// callback (as null or empty), dropped, or refused with the text ending.
struct PolicyCase {
  uint32_t flags;
  const char* null;
  const char* empty;
};

// Null and empty packets are governed by separate bits. When the ignore and throw bits for the
// same condition are both set, ignoring wins and the packet is dropped. The unset-function bit
// changes nothing here because the handler has a function.
TEST(NodeHandlers, CallPolicyBits) {
  const char* kNullText = "' but failed because received a null event and configured to throw in that case. Solution: "
                          "make sure EventHandler in the node is configured to handle null events.";
  const char* kEmptyText = "' but failed because received an empty event and configured to throw in that case. "
                           "Solution: make sure EventHandler in the node is configured to handle empty events.";
  const PolicyCase cases[] = {
      {0, "delivered", "delivered"},
      {kThrowOnNullEvent, kNullText, "delivered"},
      {kThrowOnEmptyEvent, "delivered", kEmptyText},
      {kIgnoreNullEvent | kThrowOnNullEvent, "dropped", "delivered"},
      {kIgnoreEmptyEvent | kThrowOnEmptyEvent, "delivered", "dropped"},
      {kIgnoreNullEvent | kIgnoreEmptyEvent, "dropped", "dropped"},
      {kThrowIfFunctionUnset, "delivered", "delivered"},
  };
  for (const PolicyCase& c : cases) {
    SCOPED_TRACE(c.flags);
    auto outcome = [&c](TypedPacket<int>::UPtr packet) -> std::string {
      // Only the callback changes this value, so it still says "dropped" when the handler neither
      // called back nor threw.
      std::string seen = "dropped";
      IntHandler handler("h", [&seen](TypedPacket<int>::UPtr p) { seen = "delivered"; });
      handler.SetFlags(c.flags);
      try {
        handler(std::move(packet));
      } catch (const InputException& e) {
        const std::string text = e.what();
        // The common start is cut off so that the table need hold only the endings. A text with
        // another start is returned whole, which makes the failed comparison readable.
        return StartsWith(text, kIntPrefix) ? text.substr(kIntPrefix.size()) : "bad prefix: " + text;
      }
      return seen;
    };
    EXPECT_EQ(outcome(nullptr), c.null);
    // This packet exists but holds no values, which is a different condition from the null one
    // above.
    EXPECT_EQ(outcome(std::make_unique<TypedPacket<int>>()), c.empty);
  }
}

// A handler without a function swallows packets silently by default, so an unconnected port costs
// nothing. With the flag set the same call raises HandlerException, not the InputException used
// for null and empty packets.
TEST(NodeHandlers, UnsetFunctionDropsUnlessAskedToThrow) {
  IntHandler quiet("h");
  EXPECT_NO_THROW(quiet(MakePacket<int>(1)));
  IntHandler strict("h");
  strict.SetFlags(kThrowIfFunctionUnset);
  EXPECT_EQ(ThrownText<HandlerException>([&] { strict(MakePacket<int>(1)); }),
            kIntPrefix +
                "' but failed because Event function is not set. Solution: make sure Vivov-2 framework Config file "
                "contains proper aliasing between Client's event and this one, as well as make sure that Client "
                "provides respectful callback at run-time so this event can be set at Pipe construction time.");
}

TEST(NodeHandlers, CallbackFailures) {
  // The node library's ComputeException goes through the handler untouched, with its type and text
  // intact, while the failures below are wrapped in HandlerException.
  IntHandler compute("h", [](TypedPacket<int>::UPtr) { throw ComputeException("own"); });
  EXPECT_EQ(ThrownText<ComputeException>([&] { compute(MakePacket<int>(1)); }), "own");

  IntHandler runtime("h", [](TypedPacket<int>::UPtr) { throw std::runtime_error("x"); });
  try {
    runtime(MakePacket<int>(1));
    FAIL() << "nothing thrown";
  } catch (const HandlerException& e) {
    const std::string text = e.what();
    EXPECT_TRUE(StartsWith(text, kIntPrefix)) << text;
    EXPECT_TRUE(EndsWith(text,
                         "' but got unexpected exception from the body of the Client's callback. The exception may be "
                         "examined in detail by using std::rethrow_if_nested. The original exception's message was: "
                         "\"x\""))
        << text;
    // The wrapper keeps the original as a nested exception, so a caller can still get at its type
    // and not just the quoted message.
    EXPECT_EQ(ThrownText<std::runtime_error>([&e] { std::rethrow_if_nested(e); }), "x");
  }

  IntHandler other("h", [](TypedPacket<int>::UPtr) { throw 42; });
  try {
    other(MakePacket<int>(1));
    FAIL() << "nothing thrown";
  } catch (const HandlerException& e) {
    EXPECT_EQ(std::string(e.what()), kIntPrefix +
                                         "' but got unexpected exception. No other details available. The value may "
                                         "be retrieved by using std::rethrow_if_nested.");
    int value = 0;
    // The nested value is a plain int without what(), so it is fetched with a catch of its own.
    // Starting value at 0 makes a nested exception that doesn't arrive show up as a mismatch.
    try {
      std::rethrow_if_nested(e);
    } catch (int thrown) {
      value = thrown;
    }
    EXPECT_EQ(value, 42);
  }

  // Calling an empty std::function throws bad_function_call. It gets its own text, without the
  // quoted message that other standard exceptions receive.
  IntHandler inner("h", [](TypedPacket<int>::UPtr) { std::function<void()>()(); });
  EXPECT_EQ(ThrownText<HandlerException>([&] { inner(MakePacket<int>(1)); }),
            kIntPrefix + "' but got std::bad_function_call exception from the body of the Client's callback.");
}

// The per-value form unpacks the packet itself: three values lead to three calls in order, and a
// null packet leads to none.
TEST(NodeHandlers, PerValueFunctionSeesEachValueInOrder) {
  std::vector<int> seen;
  IntHandler handler("h", [&seen](int v) { seen.push_back(v); }, 0);
  handler(MakePacket<int>(std::vector<int>{3, 5, 8}));
  handler(TypedPacket<int>::UPtr());
  EXPECT_EQ(seen, (std::vector<int>{3, 5, 8}));

  // An empty value function isn't the same as no function at all: the packet isn't dropped quietly
  // as with a name-only handler, but ends in the bad_function_call error.
  IntHandler unset("h", IntHandler::ValueFunction(), 0);
  EXPECT_TRUE(Contains(ThrownText<HandlerException>([&] { unset(MakePacket<int>(1)); }), "std::bad_function_call"));
}

TEST(NodeHandlers, UntypedCallConvertsFirst) {
  int sum = 0;
  IntHandler handler("h", [&sum](int v) { sum += v; }, 0);
  // Through the base class the call takes an untyped packet, so the handler has to cast it before
  // any value reaches the callback. A packet of another type fails in that cast and the sum stays
  // at 5.
  const EventHandler& untyped = handler;
  untyped(std::unique_ptr<Packet>(MakePacket<int>(std::vector<int>{2, 3})));
  EXPECT_EQ(sum, 5);
  EXPECT_TRUE(Contains(ThrownText<InputException>([&] { untyped(MakePacket<std::string>(std::string("s"))); }),
                       "Could not cast Packet to TypedPacket<int>"));
}

TEST(NodeHandlers, FanOutCopiesToAllButTheLast) {
  std::vector<const TypedPacket<int>*> seen;
  std::vector<std::vector<int>> values;
  // Stores the packet's address and its values, with -1 standing for a null packet. The packet
  // dies when the callback returns, so the stored addresses serve only for comparison.
  auto record = [&](TypedPacket<int>::UPtr p) {
    seen.push_back(p.get());
    values.push_back(p ? p->values : std::vector<int>{-1});
  };
  IntHandler a("a", record), b("b", record), c("c", record);
  // The handler on which this is called contributes the value type; it receives the event only
  // because it is also in the list.
  auto fan = a.GenerateFanOutEvent("fan", {a, b, c});
  EXPECT_EQ(fan->GetName(), "fan");
  auto packet = MakePacket<int>(std::vector<int>{7, 9});
  // The address has to be read before the packet is moved away. It remains a fair mark, because
  // the original lives until the last destination is called and no earlier copy can be placed at
  // the same address.
  const TypedPacket<int>* original = packet.get();
  (*fan)(std::unique_ptr<Packet>(std::move(packet)));
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_NE(seen[0], original);
  EXPECT_NE(seen[1], original);
  // The last destination gets the original itself, which saves one copy: three destinations need
  // two copies.
  EXPECT_EQ(seen[2], original);
  for (const auto& v : values) EXPECT_EQ(v, (std::vector<int>{7, 9}));

  seen.clear();
  values.clear();
  (*fan)(std::unique_ptr<Packet>());
  // A null event still reaches all three destinations, and nothing tries to copy it.
  EXPECT_EQ(seen, (std::vector<const TypedPacket<int>*>{nullptr, nullptr, nullptr}));

  // An empty destination list is refused at creation, whereas a destination of the wrong type goes
  // unnoticed until the first event.
  EXPECT_EQ(ThrownText<HandlerException>([&] { a.GenerateFanOutEvent("none", {}); }),
            "Cannot create fan-out event named 'none' with an empty destinations list.");

  // A destination of another type fails when the event arrives.
  TypedEventHandler<short> wrong("w", [](TypedPacket<short>::UPtr) {});
  auto mixed = a.GenerateFanOutEvent("mixed", {wrong});
  EXPECT_TRUE(Contains(ThrownText<InputException>([&] { (*mixed)(std::unique_ptr<Packet>(MakePacket<int>(1))); }),
                       "TypedPacket<short>"));
}

// A standard node with one port of its own for the wiring tests.
class PortNode : public StandardNode<int, int> {
 public:
  // The input callback captures this and survives in any copy of the handler, so the node must
  // stay at its address and outlive the nodes wired to it. Both "out" handlers are registered, the
  // usable one first, and that order decides which of them the name stands for.
  explicit PortNode(std::shared_ptr<NodeMetaData> metadata)
      : StandardNode(std::move(metadata)), in_("in", [this](int v) { received += v; }, 0), out_("out") {
    RegisterInboundEventHandler(in_);
    RegisterOutboundEventHandler(out_);
    RegisterOutboundEventHandler(duplicate_);
  }
  using StandardNode<int, int>::ProcessStreamData;
  // This override would hide the base's untyped overload, which the tests call, if the using
  // declaration above didn't bring it back.
  OutPacket::UPtr ProcessStreamData(InPacket::UPtr in, ProcessingMode) override {
    // The values are copied into a new packet because the input itself is returned as the result.
    // The test for null lets a packetless call pass through.
    if (in) out_(MakePacket<int>(in->values));
    return in;
  }
  void Reset() override { received = 0; }
  void Log(const std::string& text) { LogInfo(text); }

  int received = 0;

 protected:
  // A true result means out_ has taken the handler. The throw is reached when the node's only
  // settable port didn't accept the name.
  void SetNodeOutboundEventHandler(const EventHandler& handler, const std::string& name) override {
    if (TrySetOutboundPort(out_, handler, name, GetName())) return;
    throw HandlerException("no port " + name);
  }

 private:
  IntHandler in_;
  IntHandler out_;
  // Exists to claim a name that is already in use; nothing sends to it.
  IntHandler duplicate_{"out"};
};

// A node with no ports and no emitters.
class BareNode : public TypedNode<int, int> {
 public:
  using TypedNode::TypedNode;
  using TypedNode<int, int>::ProcessStreamData;
  // Passes its input on as its output, so it has just enough behaviour to be built and named.
  OutPacket::UPtr ProcessStreamData(InPacket::UPtr in, ProcessingMode) override { return in; }
  std::unique_ptr<EventHandler> MakeInputEventHandler(std::function<void(std::unique_ptr<Packet>)>,
                                                      const std::string& name) override {
    // The callback is left out, so this handler has a name but no function.
    return std::make_unique<IntHandler>(name);
  }
  void Reset() override {}

 protected:
  // Does nothing, so the errors that the tests expect from a node without ports must come from the
  // base class, before this step.
  void SetOutboundEventHandlerImpl(const EventHandler&, const std::string&) override {}
};

TEST(NodePorts, WiringCopiesTheInboundCallback) {
  PortNode a(std::make_shared<NodeMetaData>("A")), b(std::make_shared<NodeMetaData>("B"));
  // The port takes over the callback of b's input, so a's packet goes straight into b's counter: 2
  // + 4 = 6, without b processing any data.
  a.SetOutboundEventHandler(b.GetInboundEventHandler("in"), "out");
  a.ProcessStreamData(std::unique_ptr<Packet>(MakePacket<int>(std::vector<int>{2, 4})), ProcessingMode::kNormal);
  EXPECT_EQ(b.received, 6);

  // An empty port name means the handler's own name; the first of two
  // ports of one name stays.
  int direct = 0;
  IntHandler out("out", [&direct](int v) { direct += v; }, 0);
  a.SetOutboundEventHandler(out);
  a.ProcessStreamData(std::unique_ptr<Packet>(MakePacket<int>(3)), ProcessingMode::kNormal);
  EXPECT_EQ(direct, 3);
  // Three ports come from the standard emitters, for logs, JSON metrics and metric reports. The
  // two registrations of "out" count as one.
  EXPECT_EQ(a.OutboundPorts().size(), 4u);
}

TEST(NodePorts, Diagnostics) {
  PortNode node(std::make_shared<NodeMetaData>("N"));
  // A text handler whose name no port carries, so the error can list ports by name and then those
  // that would accept text.
  EventHandlerLog logs("nope", [](TypedPacket<std::string>::UPtr) {});
  std::string text = ThrownText<HandlerException>([&] { node.SetOutboundEventHandler(logs); });
  EXPECT_TRUE(StartsWith(text, "Trying to SetOutboundEventHandler, but EventHandler 'nope' is not supported by the "
                               "'Node 'N''. Available output ports are: "))
      << text;
  for (const char* port : {"'_Logs'", "'_MetricsJson'", "'_MetricsReport'", "'out'"}) EXPECT_TRUE(Contains(text, port));
  // The full port list names every port, so the text is cut at the second list before checking;
  // otherwise 'out' would be found there although it doesn't take text.
  const std::string matching = text.substr(text.find(". Those with a matching datatype are: "));
  EXPECT_TRUE(Contains(matching, "'_Logs'") && Contains(matching, "'_MetricsJson'")) << matching;
  EXPECT_FALSE(Contains(matching, "'out'"));

  IntHandler intNope("nope", [](int) {}, 0);
  text = ThrownText<HandlerException>([&] { node.SetOutboundEventHandler(intNope); });
  // The only int port is the last thing in the message, which shows that the duplicate "out" isn't
  // listed twice.
  EXPECT_TRUE(EndsWith(text, ". Those with a matching datatype are: 'out'")) << text;
  TypedEventHandler<short> shortNope("nope", [](short) {}, 0);
  text = ThrownText<HandlerException>([&] { node.SetOutboundEventHandler(shortNope); });
  EXPECT_TRUE(EndsWith(text, ", however none accept the datatype 'short'")) << text;

  // Here the port exists and only the type is wrong, which leads to another message. It speaks of
  // 'out', the port asked for, and not of the handler's own name "nope".
  text = ThrownText<HandlerException>([&] { node.SetOutboundEventHandler(shortNope, "out"); });
  EXPECT_TRUE(StartsWith(text, "EventHandler type mismatch detected while trying to set EventHandler 'out' for Node "
                               "'N': EventHandler 'out' has the type 'int', but the type of EventHandler provided was "
                               "'short', however none accept the datatype 'short'"))
      << text;

  // Name and type both match, so the missing callback alone causes the refusal. Wiring is stricter
  // here than calling, where a handler without a function just drops the packet.
  IntHandler unset("out");
  EXPECT_EQ(ThrownText<HandlerException>([&] { node.SetOutboundEventHandler(unset); }),
            "Trying to set Outbound EventHandler 'out' for Node 'N', but func_ of EventHandler 'out' must not be "
            "nullptr!");

  // An empty name is an error when looking up an input, because there is no handler whose own name
  // could be used instead, as there is for outputs.
  EXPECT_EQ(ThrownText<HandlerException>([&] { node.GetInboundEventHandler(""); }),
            "Trying to GetInboundEventHandler, but EventHandler name you are trying to query must not be empty!");
  EXPECT_EQ(ThrownText<HandlerException>([&] { node.GetInboundEventHandler("x"); }),
            "Trying to GetInboundEventHandler, but EventHandler 'x' is not advertised by the 'Node 'N''. Available "
            "input ports are: 'in'");

  // Null metadata is accepted, and the node then goes by a placeholder name. With no ports
  // registered, the messages say so instead of printing an empty list.
  BareNode bare(nullptr);
  EXPECT_EQ(bare.GetName(), "__uninitialized__");
  EXPECT_EQ(ThrownText<HandlerException>([&] { bare.SetOutboundEventHandler(logs); }),
            "Trying to SetOutboundEventHandler, but EventHandler 'nope' is not supported by the 'Node "
            "'__uninitialized__''. There are no supported output ports at all.");
  EXPECT_EQ(ThrownText<HandlerException>([&] { bare.GetInboundEventHandler("x"); }),
            "Trying to GetInboundEventHandler, but EventHandler 'x' is not advertised by the 'Node "
            "'__uninitialized__''. There are no advertised input ports at all.");
}

TEST(NodePorts, TypedNodeChecksTheInputAndMakesInputHandlers) {
  PortNode node(std::make_shared<NodeMetaData>("N"));
  // The input type is reported as the raw typeid name, not the readable text used in the error
  // messages.
  EXPECT_EQ(node.GetInputType(), typeid(int).name());
  // The untyped call checks the packet's type before the node's own processing sees it.
  EXPECT_TRUE(Contains(ThrownText<InputException>([&] {
                         node.ProcessStreamData(std::unique_ptr<Packet>(MakePacket<short>(short{1})),
                                                ProcessingMode::kNormal);
                       }),
                       "TypedPacket<short>"));
  std::unique_ptr<Packet> got;
  // Makes a handler of the node's input type around an untyped callback. The packet is handed over
  // whole, with ownership, so the test can keep it and cast it back to int.
  auto input = node.MakeInputEventHandler([&got](std::unique_ptr<Packet> p) { got = std::move(p); }, "feed");
  EXPECT_EQ(input->GetName(), "feed");
  (*input)(std::unique_ptr<Packet>(MakePacket<int>(5)));
  ASSERT_TRUE(got);
  EXPECT_EQ(PacketToTypedPacket<int>(std::move(got))->values, std::vector<int>{5});
  // A null callback gives a handler that reports having no function, so a caller can test for that
  // instead of meeting an exception.
  EXPECT_FALSE(node.MakeInputEventHandler(nullptr, "empty")->HasFunction());
}

// A builder whose steps are set by the test.
class TestBuilder : public NodeBuilder {
 public:
  using NodeBuilder::NodeBuilder;
  const config::ConfigSchema& GetSchema() const override { return schema_; }
  bool PreBuildSanityCheck() override { return sanity(); }

  // The two defaults let Configure and Build succeed, so a test replaces just the step it wants to
  // fail.
  std::function<bool()> sanity = [] { return true; };
  std::function<void()> configure = [] {};
  bool bare = false;

 protected:
  void ConfigureImpl(const config::ConfigData&) override { configure(); }
  std::unique_ptr<Node> BuildImpl() override {
    // Both kinds of node get the builder's metadata, but only PortNode has emitters for the
    // builder to fill.
    if (bare) return std::make_unique<BareNode>(GetMetaData());
    return std::make_unique<PortNode>(GetMetaData());
  }

 private:
  config::ConfigSchema schema_{"test", 1};
};

TEST(NodeBuilders, NamesAndConfigurationOnce) {
  auto unnamed = std::make_shared<NodeMetaData>();
  TestBuilder named(unnamed);
  // The placeholder is written into the metadata object that the caller passed in, so everyone who
  // shares it sees the new name. With null metadata there is nothing to write to, and the getters
  // supply a different placeholder.
  EXPECT_EQ(unnamed->name, "(unnamed)");
  EXPECT_EQ(named.MetricComponentName(), "(unnamed)");
  TestBuilder none(nullptr);
  EXPECT_EQ(none.GetName(), "(unnamed without metadata)");
  EXPECT_EQ(none.MetricComponentName(), "(unnamed without metadata)");

  TestBuilder builder(std::make_shared<NodeMetaData>("B"));
  // Configure has to succeed before Build is called; the builder checks this itself.
  EXPECT_EQ(ThrownText<BuildException>([&] { builder.Build(); }), "Node builder 'B' is not configured!");
  builder.configure = [] { throw std::runtime_error("bad value"); };
  // An exception from the configuring step comes out unwrapped and leaves the builder
  // unconfigured, so the next attempt is allowed. Once one attempt succeeds, a further one is
  // refused.
  EXPECT_THROW(builder.Configure(config::ConfigData()), std::runtime_error);
  EXPECT_FALSE(builder.IsConfigured());
  builder.configure = [] {};
  builder.Configure(config::ConfigData());
  EXPECT_EQ(ThrownText<ConfigException>([&] { builder.Configure(config::ConfigData()); }),
            "Error occurred while configuring node 'B': Node builder is already configured!");
  auto first = builder.Build();
  // Configuration happens once, but Build may be repeated: each call here gives a separate node,
  // and the metadata object is shared with the builder.
  auto second = builder.Build();
  EXPECT_NE(first.get(), second.get());
  EXPECT_EQ(first->GetMetaData(), builder.GetMetaData());
}

TEST(NodeBuilders, SanityCheckFailures) {
  TestBuilder builder(std::make_shared<NodeMetaData>("B"));
  builder.Configure(config::ConfigData());
  const std::string solution =
      "Node builder 'B' did not pass PreBuildSanityCheck. Solution: check implementation of PreBuildSanityCheck() of "
      "that NodeBuilder.";
  // A check that returns false gives only the general advice. One that throws a standard exception
  // gives its message after "What:" and keeps it nested, while a thrown int has no message to show
  // and falls back to the advice.
  builder.sanity = [] { return false; };
  EXPECT_EQ(ThrownText<BuildException>([&] { builder.Build(); }), solution);
  builder.sanity = []() -> bool { throw std::runtime_error("bad"); };
  try {
    builder.Build();
    FAIL();
  } catch (const BuildException& e) {
    EXPECT_EQ(std::string(e.what()), "Node builder 'B' did not pass PreBuildSanityCheck. What:bad");
    EXPECT_EQ(ThrownText<std::runtime_error>([&e] { std::rethrow_if_nested(e); }), "bad");
  }
  builder.sanity = []() -> bool { throw 1; };
  EXPECT_EQ(ThrownText<BuildException>([&] { builder.Build(); }), solution);
}

TEST(NodeBuilders, HandOverEmittersToTheNode) {
  TestBuilder builder(std::make_shared<NodeMetaData>("B"));
  std::vector<std::string> lines;
  std::vector<std::string> metrics;
  // Handlers, threshold and slots are set on the builder first, because Build is what passes them
  // on to the node.
  builder.SetLogEventHandler(EventHandlerLog("sink", [&lines](std::string l) { lines.push_back(l); }, 0));
  builder.SetMetricsJsonEventHandler(TypedEventHandler<std::string>("m", [&metrics](std::string m) { metrics.push_back(m); }, 0));
  builder.SetLogLevelThreshold(1);
  builder.Slots().resize(3);
  // The 9 marks the builder's slot: the node must end up with three slots as well, but with this
  // value at 0, so the number of slots is handed over and not their contents.
  builder.Slots()[1].values[0] = 9;
  builder.Configure(config::ConfigData());
  auto node = builder.Build();
  auto& port = dynamic_cast<PortNode&>(*node);
  port.Log("hello");
  // Exactly one line also shows that the builder itself logged nothing while building a node with
  // emitters.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "[INFO] (B) hello");
  EXPECT_EQ(port.GetLogLevelThreshold(), 1);
  // The handles must be equal, not just the contents, so that names and values registered on one
  // side are seen on the other.
  EXPECT_EQ(port.NameRegistry(), builder.NameRegistry());
  EXPECT_EQ(port.ValueRegistry(), builder.ValueRegistry());
  ASSERT_EQ(port.Slots().size(), 3u);
  EXPECT_EQ(port.Slots()[1].values[0], 0u);
  EXPECT_TRUE(port.MetricsJsonHandler().HasFunction());
  // The packet goes through the node's handler into the sink that was set on the builder, which
  // shows that the callback was handed over and not merely the port name.
  port.MetricsJsonHandler()(MakePacket<std::string>(std::string("{}")));
  EXPECT_EQ(metrics, std::vector<std::string>{"{}"});

  // A node without emitters is built all the same; the builder says why
  // it gets nothing (its own lines have no component name).
  builder.bare = true;
  lines.clear();
  // INFO has level 2, so a threshold of 2 still lets these lines out; a message is held back only
  // when its level is below the threshold.
  builder.SetLogLevelThreshold(2);
  auto bare = builder.Build();
  EXPECT_TRUE(bare);
  // One line for each missing emitter, logs first and metrics second. The earlier lines were
  // cleared, so both belong to this second Build, which needed no new Configure.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0],
            "[INFO] Node builder 'B' builds Nodes that do not implement ExtensionLogEmitter, and therefore cannot emit "
            "logs. Consider deriving the Node from node::StandardNode.");
  EXPECT_EQ(lines[1],
            "[INFO] Node builder 'B' builds Nodes that do not implement ExtensionMetricEmitter, and therefore cannot "
            "emit metrics. Consider deriving the Node from node::StandardNode.");
}

}  // namespace
}  // namespace node
}  // namespace ravix
