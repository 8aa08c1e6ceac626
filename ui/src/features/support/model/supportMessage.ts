// A support message: the user's form and the facts attached to it.

/** The topics of the menu, in order. */
export const SUPPORT_TOPICS = [
  { value: "bug", label: "Report a bug" },
  { value: "beta_feedback", label: "Beta feedback" },
  { value: "feedback", label: "General feedback" },
  { value: "question", label: "Question / help" },
  { value: "other", label: "Something else" },
] as const;

export type SupportTopic = (typeof SUPPORT_TOPICS)[number]["value"];

export const SUBJECT_LIMIT = 150;
export const MESSAGE_LIMIT = 5000;
export const INCOMPLETE_FORM = "Please add a subject and a message.";

export interface SupportForm {
  topic: SupportTopic;
  subject: string;
  message: string;
  /** The hidden trap field: only an automated form filler puts text here. */
  company: string;
}

export const emptyForm: SupportForm = { topic: "bug", subject: "", message: "", company: "" };

/** Sent along so support can tell which manager and machine a message comes from. */
export interface DiagnosticFacts {
  email: string;
  /** Empty when the native side did not tell it. */
  managerVersion: string;
  platform: string;
  machineId: string;
}

/**
 * What the user chose to attach, as the request carries it: the manager's log
 * (absent when it could not be read) and the latest Verify All summary (absent
 * when there is none).
 */
export interface Attachment {
  log?: string;
  verifySummary?: string;
}

/** The most of the log the service takes, in characters. */
export const LOG_LIMIT = 200_000;

/** The log as attached: a longer one loses its oldest lines, so it starts at a whole line. */
export function attachableLog(text: string): string {
  if (text.length <= LOG_LIMIT) return text;
  const start = text.length - LOG_LIMIT;
  const lineStart = text[start - 1] === "\n" ? start : text.indexOf("\n", start) + 1;
  // A last line longer than the limit is cut as it is.
  return text.slice(lineStart || start);
}

export function isComplete({ subject, message }: SupportForm): boolean {
  return subject.trim() !== "" && message.trim() !== "";
}

/**
 * The request body, keys in the service's order; empty facts and an empty trap
 * field are left out, and the attachment's parts come last.
 */
export function supportRequestBody(
  form: SupportForm,
  facts: DiagnosticFacts,
  attachment: Attachment = {},
): Record<string, string> {
  return {
    category: form.topic,
    subject: form.subject.trim(),
    message: form.message.trim(),
    email: facts.email,
    ...(facts.managerVersion ? { appVersion: facts.managerVersion } : {}),
    platform: facts.platform,
    ...(facts.machineId ? { machineId: facts.machineId } : {}),
    ...(form.company ? { company: form.company } : {}),
    ...(attachment.log !== undefined ? { log: attachment.log } : {}),
    ...(attachment.verifySummary ? { verifySummary: attachment.verifySummary } : {}),
  };
}
