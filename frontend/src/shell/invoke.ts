// Command calls to the back end: POST {origin}/ipc/NAME with a JSON object, answered with JSON or bytes.
import { ipcUrl, shellTransport } from './detect';

export type CommandArgs = Record<string, unknown>;

export const NO_SHELL_ERROR = 'Lorvane shell is not available';

function failureText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

async function readAnswer(response: Response): Promise<unknown> {
  const type = response.headers.get('Content-Type') ?? '';
  if (type.toLowerCase().startsWith('application/octet-stream')) return response.arrayBuffer();
  const text = await response.text();
  // A command without a value may answer with an empty body as well as with "null".
  return text === '' ? null : JSON.parse(text);
}

/**
 * Calls the command NAME. Resolves with the JSON result, or with an ArrayBuffer for binary answers; rejects
 * with the plain error text of the back end (a string), whatever went wrong.
 */
export async function invoke<T = unknown>(name: string, args: CommandArgs = {}): Promise<T> {
  if ((await shellTransport()) === 'none') throw NO_SHELL_ERROR;
  let response: Response;
  try {
    response = await fetch(ipcUrl(name), {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(args),
    });
  } catch (error) {
    throw failureText(error);
  }
  if (!response.ok) {
    let text = '';
    try {
      text = await response.text();
    } catch {
      // The status alone still says that the command failed.
    }
    throw text !== '' ? text : `${name} failed with status ${response.status}`;
  }
  try {
    return (await readAnswer(response)) as T;
  } catch (error) {
    throw `${name} answered unreadable data: ${failureText(error)}`;
  }
}
