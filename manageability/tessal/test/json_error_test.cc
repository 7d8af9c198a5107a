/*
 * Pins the JSON error bodies that TessalJSONErrorGenericGen builds, and the one-line texts that
 * yfedAPIReplyError, yfedGRPCError and YangContentCheck produce. The first test fixes the exact
 * bytes of a body; the later ones feed such bodies back through the converters and decoders, so
 * writer and readers are held to the same member names and shapes. Two shapes matter throughout:
 * under zorvane-grpc:errors the error member is a list, under ietf-restconf:errors it is a single
 * object. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include "chan/chan_table.h"
#include "kit/json_error.h"

using namespace tessal;

TEST(ErrorBody, ByteExact)
{
    struct Case {
        const char *type, *tag, *path, *msg, *info, *want;
    } cases[] = {
        {"protocol", "access-denied", "", "Failed authentication", "",
         R"({"zorvane-grpc:errors":{"error":[{"error-type":"protocol","error-tag":"access-denied",)"
         R"("error-severity":"error","error-message":"Failed authentication"}]}})"},
        {"", "", "", "", "", R"({"zorvane-grpc:errors":{"error":[{"error-type":"","error-severity":"error"}]}})"},
        {"protocol", "", "/a/b", "x<y>&z", "i",
         R"({"zorvane-grpc:errors":{"error":[{"error-type":"protocol","error-severity":"error",)"
         R"("error-path":"/a/b","error-message":"x\u003cy\u003e\u0026z","error-info":"i"}]}})"},
        {"protocol", "", "", "q\"b\\n\n\t\x01\xff", "",
         R"({"zorvane-grpc:errors":{"error":[{"error-type":"protocol","error-severity":"error",)"
         R"("error-message":"q\"b\\n\n\t\u0001\ufffd"}]}})"},
        {"protocol", "", "", "caf\xc3\xa9 \xe2\x80\xa8", "",
         R"({"zorvane-grpc:errors":{"error":[{"error-type":"protocol","error-severity":"error",)"
         "\"error-message\":\"caf\xc3\xa9 \\u2028\"}]}}"},
    };
    for (const Case &c : cases) {
        // Starts as true so that the check below proves the call itself stores false on success.
        bool failed = true;
        EXPECT_EQ(TessalJSONErrorGenericGen(c.type, c.tag, c.path, c.msg, c.info, &failed), c.want) << c.msg;
        EXPECT_FALSE(failed);
    }
}

TEST(ErrorBody, Conversions)
{
    const std::string P = "gNOI reboot request";
    // A body from the generator itself, so its row checks the round trip down to "access-denied:
    // Failed authentication".
    std::string own = TessalJSONErrorGenericGen("protocol", "access-denied", "", "Failed authentication", "");
    // Holds the marker text but is not JSON. It is 20 + 300 = 320 bytes long, and the expected
    // text keeps the first 200, so 180 of the x's survive.
    std::string long_bad = "zorvane-grpc:errors " + std::string(300, 'x');
    // An absent want means no error is reported, as for a reply without the errors marker or a
    // gRPC body whose list is empty. One trailing dot is dropped from a message: "m.." gives "m.",
    // and "Invalid value." with bad-element x gives "Invalid value: x". A body that cannot be read
    // in the expected shape is passed on as raw text, as with the restconf reply whose error is a
    // list.
    struct Case {
        bool grpc;  // yfedGRPCError, else yfedAPIReplyError
        std::optional<std::string> err, reply;
        // In the second row, true removes the quoted error-path member and the newline before it;
        // the third row shows that the bare words without quotes stay.
        bool flag;
        std::optional<std::string> want;
    } cases[] = {
        {false, "boom", std::nullopt, false, P + ": boom"},
        {false, "{\"a\":1,\n\"error-path\":\"/x\", \"b\":2}", std::nullopt, true, P + ": {\"a\":1,\"b\":2}"},
        {false, "error-path without quote", std::nullopt, true, P + ": error-path without quote"},
        {false, std::nullopt, std::string("{\"x\":1}"), false, std::nullopt},
        {false, std::nullopt, std::string("ietf-restconf:errors not json"), false,
         P + ": ietf-restconf:errors not json"},
        {false, std::nullopt,
         std::string(R"({"ietf-restconf:errors":{"error":{"error-message":"Invalid value.",)"
                     R"("error-info":{"bad-element":"x"}}}})"),
         false, P + ": Invalid value: x"},
        {false, std::nullopt, std::string(R"({"ietf-restconf:errors":{"error":[{"error-message":"m"}]}})"), false,
         P + ": " + R"({"ietf-restconf:errors":{"error":[{"error-message":"m"}]}})"},
        {true, std::nullopt, std::nullopt, false, std::nullopt},
        {true, "plain", std::nullopt, false, P + ": plain"},
        {true, long_bad, std::nullopt, false, P + ": " + long_bad.substr(0, 200)},
        {true, std::string(R"({"zorvane-grpc:errors":{"error":[]}})"), std::nullopt, false, std::nullopt},
        {true, own, std::nullopt, false, P + ": access-denied: Failed authentication"},
        {true, std::string(R"({"zorvane-grpc:errors":{"error":[{"error-message":"m.."}]}})"), std::nullopt, false,
         P + ": : m."},
        {true,
         std::string(R"({"zorvane-grpc:errors":{"error":[{"error-tag":"t","error-path":"/p",)"
                     R"("error-info":{"bad-namespace":"ns"}}]}})"),
         std::nullopt, true, P + ": t: ns"},
        {true,
         std::string(R"({"zorvane-grpc:errors":{"error":[{"error-tag":"t","error-path":"/p"}]}})"),
         std::nullopt, false, P + ": t: /p"},
    };
    for (const Case &c : cases) {
        // Only yfedAPIReplyError takes a reply, so the gRPC rows leave that column absent.
        auto got = c.grpc ? yfedGRPCError(P, c.err, c.flag) : yfedAPIReplyError(P, c.err, c.reply, c.flag);
        EXPECT_EQ(got, c.want) << (c.err ? *c.err : c.reply ? *c.reply : "none");
    }
}

TEST(ErrorBody, ContentCheck)
{
    // Only the empty object counts as empty content; an empty array passes, as do strings and
    // numbers. Booleans are refused with their value quoted, and null gets a message of its own.
    struct Case {
        const char *json, *want;
    } cases[] = {
        {"{}", "YANG JSON request content is empty"},
        {"true", "YANG JSON request content is invalid: 'true'"},
        {"false", "YANG JSON request content is invalid: 'false'"},
        {"null", "Unknown YANG JSON request type"},
        {"[]", ""},
        {"\"a\"", ""},
        {"1.5", ""},
        {"{\"a\":1}", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(YangContentCheck(Json::parse(c.json)), c.want) << c.json;
}

TEST(ErrorBody, Records)
{
    // The daemon's body read back as the front end's edit answer.
    YFEDGRPCErrorsJSON g;
    ASSERT_TRUE(decodeYFEDGRPCErrorsJSON(TessalJSONErrorGenericGen("protocol", "t", "/p", "m", ""), &g));
    // Must stop the test on a mismatch, since the next lines index the first record.
    ASSERT_EQ(g.Errors.Error.size(), 1u);
    EXPECT_EQ(g.Errors.Error[0].ErrorType, "protocol");
    EXPECT_EQ(g.Errors.Error[0].ErrorSeverity, "error");
    EXPECT_EQ(g.Errors.Error[0].ErrorPath, "/p");

    YFEDErrorsJSON a;
    // The member named unknown shows that the decoder skips names it does not know instead of
    // failing.
    ASSERT_TRUE(decodeYFEDErrorsJSON(R"({"ietf-restconf:errors":{"error":{"error-app-tag":"app","unknown":1,)"
                                     R"("error-info":{"bad-attribute":"attr","bad-namespace":"ns"}}}})",
                                     &a));
    // These fields are read before the loop below, which decodes bad input into the same object.
    EXPECT_EQ(a.Errors.Error.ErrorAppTag, "app");
    EXPECT_EQ(a.Errors.Error.ErrorInfo.BadAttribute, "attr");
    EXPECT_EQ(a.Errors.Error.ErrorInfo.BadNamespace, "ns");
    EXPECT_TRUE(a.Errors.Error.ErrorInfo.BadElement.empty());
    for (const char *bad : {R"({"ietf-restconf:errors":{"error":[]}})",
                            R"({"ietf-restconf:errors":{"error":{"error-info":"text"}}})", "not json"})
        EXPECT_FALSE(decodeYFEDErrorsJSON(bad, &a)) << bad;
    EXPECT_FALSE(decodeYFEDGRPCErrorsJSON(R"({"zorvane-grpc:errors":{"error":{}}})", &g));

    // More than one record keeps them all, in order.
    TessalErrorResponse r;
    // The first record has no severity and the encoder leaves it out, so the "error" severity seen
    // in generated bodies is set by TessalJSONErrorGenericGen, not by the encoder.
    r.ErrorsRsp.ErrorsSlc = {TessalError{"a", "", "", "", "", ""}, TessalError{"b", "", "error", "", "", ""}};
    EXPECT_EQ(encodeTessalErrorResponse(r),
              R"({"zorvane-grpc:errors":{"error":[{"error-type":"a"},{"error-type":"b","error-severity":"error"}]}})");
}
