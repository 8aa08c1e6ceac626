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

export function isComplete({ subject, message }: SupportForm): boolean {
  return subject.trim() !== "" && message.trim() !== "";
}

/** The request body, keys in the service's order; empty facts and an empty trap field are left out. */
export function supportRequestBody(form: SupportForm, facts: DiagnosticFacts): Record<string, string> {
  return {
    category: form.topic,
    subject: form.subject.trim(),
    message: form.message.trim(),
    email: facts.email,
    ...(facts.managerVersion ? { appVersion: facts.managerVersion } : {}),
    platform: facts.platform,
    ...(facts.machineId ? { machineId: facts.machineId } : {}),
    ...(form.company ? { company: form.company } : {}),
  };
}
