// The page's hold on the back end over HTTP: the notice while it cannot be reached, and telling a back end
// started anew from the one the stream only fell away from.
import { describe, expect, it, vi } from 'vitest';
import type { ShellInfo } from '../shell';
import { BACKEND_UNREACHABLE, BackendLink } from './backendLink';

const FIRST: ShellInfo = { transport: 'http', assetBase: 'http://127.0.0.1:5000/t1/' };
const SECOND: ShellInfo = { transport: 'http', assetBase: 'http://127.0.0.1:5001/t2/' };

/** A link over a shell whose answers the test sets: `answer` is what the next ask gets (null: nothing). */
function link() {
  let answer: ShellInfo | null = FIRST;
  let gate: Promise<void> | null = null;
  const shown: string[] = [];
  const withdrawn: number[] = [];
  const env = {
    shellInfo: vi.fn(async () => FIRST),
    askShellAgain: vi.fn(async () => {
      const now = answer;
      const wait = gate;
      gate = null;
      if (wait) await wait;
      return now;
    }),
    notices: {
      show: (message: string) => shown.push(message),
      withdraw: (n: number) => withdrawn.push(n),
    },
    newBackend: vi.fn(),
    readAgain: vi.fn(),
  };
  return {
    link: new BackendLink(env),
    env,
    shown,
    withdrawn,
    answers: (next: ShellInfo | null) => (answer = next),
    /** The next ask is answered only once the function answered is called. */
    holdNextAsk: () => {
      let release = () => {};
      gate = new Promise<void>((resolve) => (release = resolve));
      return () => release();
    },
  };
}

describe('a fallen event stream', () => {
  it.each([
    { case: 'nothing answers', answer: null, notices: [BACKEND_UNREACHABLE] },
    { case: 'the back end answers (it only refused the stream)', answer: FIRST, notices: [] },
  ])('when $case, says so $notices.length time(s)', async ({ answer, notices }) => {
    const { link: backend, shown, answers } = link();
    answers(answer);
    await backend.lost();
    expect(shown).toEqual(notices);
  });

  it('says nothing more while it stays down, and takes the notice away once it is back', async () => {
    const { link: backend, shown, withdrawn, answers } = link();
    answers(null);
    await backend.lost();
    await backend.lost();
    expect(shown).toEqual([BACKEND_UNREACHABLE]);
    answers(FIRST);
    await backend.resumed();
    expect(withdrawn).toEqual([1]);
    answers(null);
    await backend.lost();
    expect(shown).toEqual([BACKEND_UNREACHABLE, BACKEND_UNREACHABLE]);
  });

  it('shows no notice when the stream is back before the probe is answered', async () => {
    const { link: backend, env, shown, answers, holdNextAsk } = link();
    answers(null);
    const release = holdNextAsk();
    const lost = backend.lost();
    await vi.waitFor(() => expect(env.askShellAgain).toHaveBeenCalledTimes(1));
    answers(FIRST);
    await backend.resumed();
    release();
    await lost;
    expect(shown).toEqual([]);
  });
});

describe('a stream open again', () => {
  it.each([
    { case: 'the same back end', after: FIRST, started: [] },
    { case: 'a back end started anew', after: SECOND, started: [SECOND] },
  ])('from $case reads again, and starts anew only for a new one', async ({ after, started }) => {
    const { link: backend, env, answers } = link();
    answers(null);
    await backend.lost();
    answers(after);
    await backend.resumed();
    expect(env.newBackend.mock.calls.map(([info]) => info)).toEqual(started);
    expect(env.readAgain).toHaveBeenCalledTimes(1);
  });

  it('tells of one new back end once, however often the stream falls and comes back to it', async () => {
    const { link: backend, env, answers } = link();
    await backend.lost();
    answers(SECOND);
    await Promise.all([backend.resumed(), backend.resumed()]);
    await backend.lost();
    await backend.resumed();
    expect(env.newBackend).toHaveBeenCalledTimes(1);
    expect(env.readAgain).toHaveBeenCalledTimes(3);
    // The page knew its first back end before the shell was asked again, whose answer replaces it.
    expect(env.shellInfo).toHaveBeenCalledTimes(1);
  });

  it('that cannot ask the shell still reads again, keeping what it knew', async () => {
    const { link: backend, env, answers } = link();
    await backend.lost();
    answers(null);
    await backend.resumed();
    answers(SECOND);
    await backend.resumed();
    expect(env.newBackend.mock.calls.map(([info]) => info)).toEqual([SECOND]);
    expect(env.readAgain).toHaveBeenCalledTimes(2);
  });
});
