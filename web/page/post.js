// How the page reads the answer to a posted Apply.frm: whether it was sent, its number in the
// group's inbox where the answer gives one, and the line that tells the applicant. Loaded by the
// page before page.js; the tests require it in node.
"use strict";

(() => {
  // A reason longer than this is cut: the status line is one line under the screen.
  const kReasonLength = 160;

  // The line for a form that did not reach the group, `why` in brackets.
  function notSentLine(why) {
    return "Apply.frm could not be sent (" + why + "): please send the downloaded file instead.";
  }

  // The first line of a plain-text answer, without control characters, cut to kReasonLength;
  // "" for any other kind of answer (an HTML error page of a proxy says nothing in one line).
  function reasonOf(contentType, body) {
    if (!/^text\/plain\b/i.test(contentType || "")) return "";
    const line = (body || "").split(/\r?\n/).find((l) => l.trim()) || "";
    const clean = line.replace(/[\u0000-\u001f\u007f]+/g, " ").trim();
    return clean.length > kReasonLength ? clean.slice(0, kReasonLength - 1) + "\u2026" : clean;
  }

  // The outcome of an answer with HTTP `status`, its Content-Type and its body as text:
  // { sent, number, received, line }. A 2xx answer counts as sent; the inbox's answer,
  // {"number":N,"received":"..."}, adds the form's number to the line.
  function readPostAnswer(status, contentType, body) {
    if (status >= 200 && status < 300) {
      let answer = null;
      if (/^application\/json\b/i.test(contentType || "")) {
        try {
          answer = JSON.parse(body);
        } catch (e) {
          answer = null;
        }
      }
      const number = answer && Number.isSafeInteger(answer.number) && answer.number > 0 ? answer.number : null;
      const received = number !== null && typeof answer.received === "string" ? answer.received : null;
      return { sent: true, number, received,
        line: number !== null ? "Your application has reached the group: number " + number + "."
                              : "Your application has been sent to the group." };
    }
    const reason = reasonOf(contentType, body);
    return { sent: false, number: null, received: null,
      line: notSentLine("the server answered " + status + (reason ? ": " + reason : "")) };
  }

  const api = { readPostAnswer, notSentLine };
  if (typeof module !== "undefined" && module.exports) module.exports = api;
  else window.applyformPost = api;
})();
