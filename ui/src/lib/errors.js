// Turns whatever a rejected call carries into the text shown to the user. The shell
// rejects with {"message": text} from a command body and with a plain string from its
// own argument checks; both must come out as the back end's own wording.
export function errorText(err) {
  if (err === null || err === undefined) return 'Unknown error';
  if (typeof err === 'string') return err;
  if (err instanceof Error) return err.message;
  if (typeof err === 'object' && 'message' in err) return String(err.message);
  return String(err);
}

const HINTS = [
  [
    /429|rate[\s\S]?limit/i,
    'Rate limit hit. Open Settings, verify your commercial key is saved, then retry. If the issue persists contact Tarvelon support.',
  ],
  [
    /401|unauthorized|invalid[\s\S]?key/i,
    'API key rejected. Open Settings → verify your key is saved correctly and test the connection.',
  ],
  [/timeout|timed[\s\S]?out/i, 'The request timed out — the AI server may be busy. Retry in a moment.'],
  [/network|connect|ECONNREFUSED/i, 'Cannot reach the AI server. Check your internet connection.'],
];
const DEFAULT_HINT = 'You can retry the task, rephrase it, or check your internet connection.';

export function errorHint(text) {
  const found = HINTS.find(([pattern]) => pattern.test(text));
  return found ? found[1] : DEFAULT_HINT;
}

// The Markdown block shown in the agent panel for a failed run or an error event.
export function errorBlock(text) {
  const reason = text || 'Unknown error';
  return `**Something went wrong.**\n\n**Reason:** ${reason}\n\n${errorHint(text || '')}`;
}
