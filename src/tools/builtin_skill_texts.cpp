// The fourteen work procedures built into Velmar, as the skills server
// returns them. Each text keeps the same layout: front matter, a title, one
// sentence on when it applies, then sections with bold lead words.
#include "tools/builtin_skills.h"

namespace velmar::tools {

// Hands out one fixed, read-only table that pairs each skill's name with its complete Markdown
// text. The table lives inside the function, so it is built on the first call, whichever file's
// code makes that call, and later calls return the same object. Nothing is read from disk and no
// input is taken, so the function has no error result to report. An entry's name appears twice, as
// its first value and on the `name:` line of its text, and nothing here compares the two, so a
// rename has to change both. Texts may also point to each other by name, as code-review does to
// `security-review`.
const std::array<BuiltinSkill, 14>& builtin_skill_table() {
  // The size 14 is part of the return type as well, so adding a skill means changing it here, in
  // the signature and in the matching declaration. One entry too many does not compile, but one
  // too few is no size error: the last slot would be filled from an empty initializer. The outer
  // braces belong to std::array, the inner ones to the array it wraps. Each text is a raw string
  // that runs to `)SKILL"`, so quotes and backticks need no escaping, but that sequence must not
  // occur in a text. The opening `---` directly follows the parenthesis because a line break there
  // would become part of the text and push the front matter off its first line.
  static const std::array<BuiltinSkill, 14> table = {{
      {"code-review", R"SKILL(---
name: code-review
description: Review a code change or branch for bugs, regressions and missing tests; report ranked findings with file and line. Read-only.
---

# Code review

Use this skill when the user asks you to review a change, a pull request, a branch, a diff, or what they changed today.

## Scope first

1. **Find exactly what changed.** Use `git status`, `git diff` (staged and unstaged), or `git diff <base>...HEAD` for a branch. Without Git, ask which files changed.
2. **Read in context.** Read the whole changed function, its callers and its tests, not only the changed lines.
3. **Note the intent.** Write down what the change is meant to do; judge every finding against it.

## What to look for, in this order

- **Correctness:** wrong conditions, off-by-one, null or empty values, units, time zones, rounding, integer overflow, unhandled errors, races, resources not closed.
- **Regressions:** behaviour that callers relied on and that now changes.
- **Security:** untrusted input reaching a query, shell, path or HTML; secrets; missing permission checks. Leave a deep audit to `security-review`.
- **Data:** migrations that lose data, writes without transactions, partial failure.
- **Tests:** new behaviour without a test, tests that cannot fail.
- **Simplicity:** last and briefly. Skip style nits that tools handle.

## Verify before reporting

- **Trace one concrete input** for each suspected bug. Mark it "possible" when you cannot build a failing input.
- **Run the existing tests** when a test command is known and the mode allows it.

## Report

Most serious first. Per finding: **severity** (bug / possible bug / missing test / suggestion), **where** (file and line), **what goes wrong**, **fix**. End with one line on what was and was not checked.

## Rules

- **Never change, commit or push** during a review.
- **No findings is a valid result.** Say so plainly.
)SKILL"},
      {"security-review", R"SKILL(---
name: security-review
description: Find concrete security risks in a codebase, configuration or website and report severity, location and fix. Never attacks.
---

# Security review

Use this skill when the user asks for a security check, an audit before launch, or whether something is safe.

## Boundaries

- **Only look, read and reason.** Never run exploits, send attack payloads to live systems, try passwords or scan systems the user does not own.
- **Never print a secret you find.** Give its file, line and first 4 characters, and advise rotating it.
- **No code changes** unless the user asks afterwards.

## Checklist

1. **Secrets:** in code, configuration, committed environment files, logs, CI files, images and Git history.
2. **Injection:** follow each input to where it is used (queries, shell, paths, HTML, templates).
3. **Authentication and permissions:** who may do what, and whether the server checks it.
4. **Uploads and files:** type trusted from the name, files in the web root, path traversal, size limits.
5. **Web settings:** HTTPS, cookie flags, permissive CORS with credentials, missing security headers, open redirects.
6. **Dependencies:** the ecosystem's audit tool such as `npm audit`, `pip-audit` or `cargo audit`; report only packages in use.
7. **Data:** unencrypted personal data, logs with personal data or tokens, readable backups.
8. **Infrastructure as code:** world-readable buckets, open database ports, default passwords.

## Severity

- **Critical:** exploitable now: data theft, takeover, money loss.
- **High:** needs modest effort or any logged-in user.
- **Medium:** needs unusual conditions or has limited impact.
- **Low:** hardening.

## Report

Most severe first: **severity**, **where**, **what an attacker could do**, **fix**, **effort** (small / medium / large). Finish with the three fixes that remove the most risk and what was not checked.
)SKILL"},
      {"bug-fix", R"SKILL(---
name: bug-fix
description: Turn a bug report, error message or failing test into a confirmed cause and a tested, minimal fix.
---

# Bug fix

Use this skill when the user reports an error, a crash, wrong output or a failing test.

## Steps

1. **Understand.** Write one sentence on what happens and what should happen. Collect the exact error, stack trace, input, steps, version and how the program was started. Ask the user only for what you cannot find yourself.
2. **Reproduce.** Make it fail on purpose. If it does not reproduce, say so, list what you tried, and do not guess a fix.
3. **Find the cause.** Read the failing path and test one hypothesis at a time. Use `git bisect` when it used to work. Stop only when the whole chain from input to wrong result is explained; a symptom is not a cause.
4. **Test first.** Write a test in the project's style that fails for the right reason.
5. **Fix.** Make the smallest change that removes the cause, with no unrelated clean-up. Look for the same mistake elsewhere.
6. **Verify.** Run the new test, the tests around it, the whole suite when affordable, and the reported steps once more.
7. **Report.** Give the cause, the fix with its files, the proof (the test before and after) and the remaining risk.

## Rules

- **Never commit, push or deploy** unless the user asks.
- **Keep the fix small.** A larger rework is a suggestion in the report, not part of the fix.
)SKILL"},
      {"web-qa", R"SKILL(---
name: web-qa
description: Test a live website or web app in the browser against a checklist and return PASS/FAIL per item with steps to reproduce.
---

# Website QA test

Use this skill when the user asks you to test a website, check a release, or click through it as a customer would.

## Before starting

- **Take the address and the checklist.** Use the user's checklist, else the default one below.
- **Logins:** the user signs in in the agent browser; never type passwords yourself.
- **Never submit real orders, payments, sign-ups or messages.** Stop before the final pay or send step and record that it was reached.

## Default checklist

1. **Pages load:** no errors, no broken images, no placeholder text.
2. **Links:** every link goes somewhere sensible.
3. **Forms:** required fields marked, clear messages, correct values accepted; use obviously fake test data.
4. **Search and filters:** they return sensible results.
5. **Phone width:** about 390 px, nothing cut off or overlapping.
6. **Languages:** every offered language switches and reads correctly.
7. **Errors:** no red errors in the browser console.
8. **Basics:** page titles, favicon, HTTPS, a cookie banner that can be refused.

## Results

- **Each item is PASS or FAIL.**
- **A FAIL gets numbered steps** from the address, what was expected and what was seen, the page address and a screenshot when useful.

## Report

A **verdict** (ready / ready with small fixes / not ready), the FAIL items most serious first, the PASS items in one compact list, and what was not tested.
)SKILL"},
      {"release-notes", R"SKILL(---
name: release-notes
description: Write user-facing release notes from what changed since the last version, plus a pre-release checklist.
---

# Release notes

Use this skill when the user prepares a new version, an update e-mail or a changelog.

## Gather the changes

1. **With Git:** find the last tag with `git describe --tags --abbrev=0`, then list `git log <last-tag>..HEAD --oneline` and read the larger commits.
2. **Without Git:** ask the user what changed.
3. **Group** the changes as New, Improved, Fixed, Changed or removed.
4. **Drop internal work** that users never notice.

## Write for users

- **One line per change** saying what the user can now do.
- **Plain words:** no ticket numbers or code names.
- **Where to find it:** say where a new feature lives.
- **Most useful first,** and honest about what changed.
- **Changes that need action first,** such as a setting to check.
- **The product's tone** and the languages the user asked for.

## Pre-release checklist

A short list of checks derived from the changes: what to try once before publishing, such as the new feature's main path and every fixed bug's steps.

## Output

- **The notes,** ready to paste.
- **The checklist.**
- **The changes left out,** each with the reason.

## Rules

- **Never publish, tag or send** the notes yourself; the user does.
- **Never claim a change** you could not find in the history or that the user did not confirm.
)SKILL"},
      {"accessibility-audit", R"SKILL(---
name: accessibility-audit
description: Check pages or app screens against WCAG 2.1 AA (keyboard, focus, contrast, labels, alt text, headings) and give concrete fixes.
---

# Accessibility audit

Use this skill when the user asks about accessibility, prepares a public-sector launch or a redesign.

## How to test

- **Live or source:** use the agent browser on the live page, or read the source.
- **Keyboard only:** Tab, Shift+Tab, Enter, Space, Escape and the arrow keys.

## Checklist (WCAG 2.1 AA)

1. **Keyboard:** everything reachable, no focus trap, a skip link on long pages.
2. **Visible focus:** you can always see where the focus is.
3. **Contrast:** normal text at least 4.5:1, large text and icons at least 3:1, in light and dark themes.
4. **Images:** meaningful alternative text, empty for decoration, named icon buttons.
5. **Forms:** visible labels tied to their fields, errors in text and not only in colour.
6. **Structure:** one H1, headings in order, real lists, table header cells, the page language set.
7. **Names and roles:** custom controls announce role and state; dialogs take and return focus.
8. **Motion and timing:** nothing flashes more than 3 times a second, animation can be reduced, time limits can be extended.
9. **Zoom:** nothing cut off at 200 % or on a phone.

## Report

Per problem, most serious first: **where**, **who it hurts**, **the WCAG criterion**, **a concrete fix**. End with counts by severity and the three fixes with the most impact.
)SKILL"},
      {"daily-brief", R"SKILL(---
name: daily-brief
description: Write a one-screen morning brief from tasks, deadlines, agents' work, approvals and appointments; say what needs the user today.
---

# Daily brief (chief of staff)

Use this skill when the user wants a morning overview or a scheduled morning run starts.

## Gather

Only what can actually be read:

- **Tasks and due dates** from the shared Tasks tool.
- **The calendar,** when one is connected.
- **Agents' work:** what finished, failed or is waiting for approval since yesterday.
- **Mail,** only when a mail tool is connected and allowed.

Never invent anything. Name a missing source in one line.

## Decide

Put every item into one of three groups:

- **Needs you today**
- **Can wait**
- **Delegate,** naming the agent that fits best.

## Write

- **At most one screen.**
- **Open with the single most important thing today.**
- **The three groups** as short bullets: what, why, by when, with links or task names.
- **End with a suggested first step.**
- **Plain words,** no filler.

## Repeat runs

- **Mention only what changed** since the last brief.
- **When nothing needs the user,** say so in one line.

## Rules

- **Read only.** Never send, accept, decline or reschedule anything while writing the brief.
- **No private details** from mail or calendar beyond what the item needs.
- **Dates and times** in the user's time zone, written the way the user writes them.
- **Unsure items** are marked as such instead of being guessed.
)SKILL"},
      {"spend-audit", R"SKILL(---
name: spend-audit
description: Find recurring payments, subscriptions, price increases and ending trials in statements and invoices; keep a spreadsheet and suggest savings. Never pays or cancels.
---

# Subscription and spend audit

Use this skill when the user asks about regular payments, money leaks, or what software and services cost.

## Inputs

Bank and card statements (CSV, PDF, XLSX), invoices, receipts and e-mailed bills, covering three to twelve months.

## Steps

1. **Read every transaction** and normalise merchant names.
2. **Find recurring payments:** the same merchant at a weekly, monthly, quarterly or yearly interval with similar amounts.
3. **Flag** price increases with their percentage, trials about to turn paid, duplicates, unused services and yearly renewals within the next 30 days.
4. **Compute** monthly, yearly and per-category costs with real arithmetic, never by estimate.

## Spreadsheet

XLSX or CSV with the columns **service**, **category**, **interval**, **last amount**, **currency**, **yearly cost**, **last payment**, **next payment** (expected), **change since first seen**, **note**, and a total row per category.

## Report

- **Recurring spend** per month and per year.
- **The top 5 savings,** each with its yearly amount and the action to take.
- **Renewals within 30 days.**

## Rules

- **Never cancel, pay, change a plan or contact a provider.**
- **Never share the statements.**
)SKILL"},
      {"invoice-check", R"SKILL(---
name: invoice-check
description: Check invoices and receipts: required details, totals and VAT by calculation, due dates, duplicates; keep them in a spreadsheet.
---

# Invoice check

Use this skill when the user has invoices or receipts to check, record or pay on time.

## For each document

1. **Read** all parties, numbers, dates (issue, taxable supply, due), payment details, currency, lines, VAT rates and totals.
2. **Required details:** list what is missing.
3. **Recalculate** every line, the VAT per rate and the total. Allow rounding of at most 1 unit of the smallest currency step; on a difference show both numbers.
4. **Due dates:** days to the due date, marking overdue and due within 7 days.
5. **Duplicates:** the same supplier and number, or the same amount and date.
6. **Plausibility:** warn clearly of a changed bank account as possible fraud.

## Record

One spreadsheet kept up to date with **supplier**, **invoice number**, **issue date**, **due date**, **amount without VAT**, **VAT**, **total**, **currency**, **status** (OK / check / missing info / paid) and **note**.

## Report

- **Problems first.**
- **Then what is due soon,** with amounts.
- **Then the count** of invoices that are fine.

## Rules

- **Never pay, send payment orders or contact the supplier** unless the user asks.
- **Never change a document;** record what you found next to it instead.
- **Show your arithmetic** for every difference you report.
)SKILL"},
      {"offer-writing", R"SKILL(---
name: offer-writing
description: Write a clear sales offer or quote and the follow-up e-mails, from the business profile, price list and what the customer asked.
---

# Offer writing

Use this skill when the user needs a quote, an offer, a proposal or a follow-up.

## Gather

- **The customer's request** in their own words, with its details.
- **The business profile, price list and terms.** Use only real prices; put a clear placeholder for a missing one and tell the user.
- **The business writing style.**

## Structure

1. **Opening:** what the customer asked for, in one or two sentences.
2. **What we propose.**
3. **Items and price:** a computed table with item, quantity, unit price, total, VAT and grand total.
4. **Delivery:** what happens when.
5. **Terms:** payment, validity, conditions.
6. **Next step** with a date.
7. **Contact.**

Keep it to one page when possible.

## Follow-ups on request

- **A reminder** after 3 to 5 working days.
- **A last short note** a week later.
- **Each adds something useful,** never only "just checking in".

## Rules

- **Never send anything** without being asked and without a connected mail tool.
- **Never promise** discounts, dates or terms the profile does not allow.
- **Write in the customer's language.**
- **Check the arithmetic** of every line and of the grand total before handing the offer over.
- **Mark every assumption** you made about quantities or dates so the user can confirm it.
)SKILL"},
      {"customer-reply", R"SKILL(---
name: customer-reply
description: Draft a reply to a customer that answers what is known, says the next step and stays within the business rules; flag what needs a human.
---

# Customer reply

Use this skill when the user pastes a customer message, a review or a complaint.

## Read

- **What is wanted,** and how many questions there are.
- **The mood** of the message.
- **The known facts:** orders, rules, earlier messages.

## Decide

- **Answer what is known.**
- **For the unknown,** say what will be found out and when; never guess dates, prices, stock or refunds.
- **Never promise** what the rules do not allow.
- **Hand to a human** legal threats, safety issues, data-protection requests, angry escalations and money beyond the rules, with a calm holding reply and the reason.

## Write

1. **Greeting** by name, in the business's form of address.
2. **Acknowledgement** without blame.
3. **The answer.**
4. **The next step.**
5. **A short close** with the signature.

Use the customer's language, short paragraphs and no empty phrases.

## Output

- **The draft,** ready to copy.
- **An internal note,** if any, on a separate line.
- **Never send** unless the user asks.

## Rules

- **Stay factual:** no blame on the customer, colleagues or suppliers.
- **Keep personal data** out of the internal note unless it is needed to act.
- **One reply per message:** when several messages arrive, answer each separately unless they are one thread.
- **Match the length** of the answer to the question; a short question gets a short reply.
)SKILL"},
      {"meeting-notes", R"SKILL(---
name: meeting-notes
description: Turn meeting notes or a transcript into decisions, action items with owner and due date, open questions and a short summary.
---

# Meeting notes and actions

Use this skill when the user gives you meeting notes, a transcript or a recording summary.

## Extract

- **Decisions:** only what was decided; never upgrade a suggestion to a decision.
- **Action items:** what, who and by when; write "owner?" or "date?" when missing.
- **Open questions,** with who should answer them.
- **Risks and blockers.**
- **Numbers and dates** exactly as they were said.

## Write

1. **Summary:** at most three sentences.
2. **Decisions.**
3. **Action table:** task, owner, due date, status.
4. **Open questions and risks.**

Keep names as they appear and write in the meeting's language.

## Follow-up on request

- **A draft e-mail** to the participants.
- **Shared Tasks:** add the action items only after the user agrees.

## Rules

- **Mark anything unclear** instead of guessing.
- **Leave out** small talk and private remarks.
- **Never invent** owners, dates or decisions that were not said.
- **Keep quotes short** and only where the exact words matter, such as a commitment or a number.
- **Several meetings:** write one set of notes per meeting, each with its date and participants.
- **Sensitive topics** such as salaries or health stay out of notes meant for sharing unless the user says otherwise.
- **Never send** the notes or the e-mail unless the user asks.
)SKILL"},
      {"contract-review", R"SKILL(---
name: contract-review
description: Read a contract and summarise parties, money, dates, obligations, risky clauses and questions to ask. Not legal advice.
---

# Contract review

Use this skill when the user gives you a contract, terms of service, a lease, an NDA or an order form.

## Summarise first

- **Parties** and the user's role.
- **Subject** of the contract.
- **Money:** prices, payment terms, penalties.
- **Dates:** start, duration, automatic renewal, notice period and its form, deadlines.
- **Obligations** of each side.

## Flag risky or unusual clauses

Quote each with its section, explain it, rate it (**watch out** / **unusual** / **one-sided**) and give a fairer wording or a question. Typical ones:

- **Automatic renewal** with a long notice period.
- **Liability** unlimited or capped very low; **penalties**.
- **Exclusivity and non-compete.**
- **One-sided changes** to terms or prices.
- **Intellectual property** passing completely.
- **Data protection** and processing agreements.
- **Governing law or court** far away; **vague acceptance criteria.**

## Check consistency

Numbers, dates, names and attachments that disagree, and blanks left to fill.

## Output

A one-paragraph summary, a table of key terms, the flagged clauses and the questions to ask before signing. Always end with: "This is an orientation, not legal advice. For important contracts, have a lawyer check them."

## Rules

- **Never sign, accept or send anything.**
)SKILL"},
      {"data-quality", R"SKILL(---
name: data-quality
description: Check a spreadsheet or dataset before analysis: rows, duplicates, missing values, types, units, outliers; report and fix only with consent.
---

# Data quality check

Use this skill before an analysis, a report or an import, or when numbers look wrong.

## Steps

1. **Shape:** rows, columns, header, sheets, and what one row represents.
2. **Types:** misfits such as numbers stored as text, two date formats, decimal comma against point.
3. **Missing values:** the count per column and whether they follow a pattern.
4. **Duplicates:** whole rows and on the key.
5. **Ranges and outliers:** impossible values such as negative quantities, future dates or ages over 120.
6. **Consistency:** spellings of one category, mixed units or currencies, totals that do not match their parts.
7. **Time coverage:** first and last date, and gaps.

Counts come from code or formulas, never from looking.

## Report

- **A verdict:** usable as is / usable after the listed fixes / not usable.
- **A table** of column, problem, rows, example and fix.
- **What needs the user's decision.**

## Fixing

- **Only after the user agrees.**
- **Never overwrite the source:** make a cleaned copy and list every change.
- **Keep the original values** next to corrected ones when a fix is a judgement call.
- **Say what you could not check,** such as columns you did not understand or sheets you could not open.
)SKILL"},
  }};
  // Returning a reference is sound only because the table is static: it outlives the call, so
  // callers may keep the reference or point into its entries without copying the texts. A plain
  // local array here would leave them with a dangling reference. C++ also guarantees that
  // simultaneous first calls build the table just once, and since it is const afterwards, threads
  // can read it without a lock. Entries keep the order in which they are written above, so
  // code-review is at index 0 and data-quality at index 13; moving an entry changes what a caller
  // sees when it walks the table or uses an index.
  return table;
}

}  // namespace velmar::tools
