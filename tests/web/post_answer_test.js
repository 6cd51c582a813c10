// What the page tells the applicant for each kind of answer to a posted Apply.frm
// (web/page/post.js): the inbox's own answers, a plain endpoint's, a proxy's error page, and
// reasons that are long, spread over lines or carry control characters.
//
//   node post_answer_test.js
"use strict";

const { readPostAnswer } = require("../../web/page/post.js");

const notSent = (why) => "Apply.frm could not be sent (" + why + "): please send the downloaded file instead.";
const long = "x".repeat(400);

// [status, Content-Type, body, sent, number, received, line]
const CASES = [
  [201, "application/json", '{"number":12,"received":"2026-12-25T21:41:19Z"}\n', true, 12, "2026-12-25T21:41:19Z",
    "Your application has reached the group: number 12."],
  [200, "application/json; charset=utf-8", '{"number":7,"received":"2026-12-24T08:00:00Z"}', true, 7, "2026-12-24T08:00:00Z",
    "Your application has reached the group: number 7."],
  [204, null, "", true, null, null, "Your application has been sent to the group."],
  [200, "text/html", "<html><body>thanks</body></html>", true, null, null, "Your application has been sent to the group."],
  [201, "application/json", "not json", true, null, null, "Your application has been sent to the group."],
  [201, "application/json", '{"number":"12"}', true, null, null, "Your application has been sent to the group."],
  [201, "application/json", '{"number":0}', true, null, null, "Your application has been sent to the group."],
  [201, "application/json", "null", true, null, null, "Your application has been sent to the group."],
  [429, "text/plain", "too many forms from this address in the last hour\n", false, null, null,
    notSent("the server answered 429: too many forms from this address in the last hour")],
  [503, "text/plain; charset=utf-8", "\r\n  the store is full  \r\nsecond line\n", false, null, null,
    notSent("the server answered 503: the store is full")],
  [400, "TEXT/PLAIN", "a\tbody\u0007of 17 bytes", false, null, null, notSent("the server answered 400: a body of 17 bytes")],
  [413, "text/plain", long, false, null, null, notSent("the server answered 413: " + "x".repeat(159) + "\u2026")],
  [502, "text/html", "<html><body><h1>502 Bad Gateway</h1></body></html>", false, null, null, notSent("the server answered 502")],
  [403, null, "", false, null, null, notSent("the server answered 403")],
  [500, "application/json", '{"number":3}', false, null, null, notSent("the server answered 500")],
];

let failures = 0;
for (const [status, type, body, sent, number, received, line] of CASES) {
  const got = readPostAnswer(status, type, body);
  const want = { sent, number, received, line };
  const ok = JSON.stringify(got) === JSON.stringify(want);
  if (!ok) ++failures;
  console.log((ok ? "ok   " : "FAIL ") + status + " " + type + " " + JSON.stringify(body.slice(0, 40)) +
    (ok ? "" : ": want " + JSON.stringify(want) + ", got " + JSON.stringify(got)));
}
console.log(failures ? failures + " answers read wrongly" : "every answer read as it should be");
process.exit(failures ? 1 : 0);
