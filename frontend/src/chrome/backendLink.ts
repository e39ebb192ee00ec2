// The page's hold on a back end it reaches over HTTP: when the event stream falls, whether the back end is
// gone (said once, quietly); when it comes back, whether it is the same one or one started anew, which
// serves its media under other bases and runs nothing the page's boot started in the one before.
import type { ShellInfo } from '../shell';

export const BACKEND_UNREACHABLE = 'バックエンドに接続できません。再接続を待っています';

export interface BackendLinkEnv {
  /** What the page knows of the shell now. */
  shellInfo: () => Promise<ShellInfo>;
  /** The shell asked anew, its answer taking the place of what the page knew; null when nothing answers. */
  askShellAgain: () => Promise<ShellInfo | null>;
  notices: { show: (message: string) => number; withdraw: (shown: number) => void };
  /** Another back end answers: its media bases, and what the boot started in the one before. */
  newBackend: (info: ShellInfo) => void;
  /** Reads again what the events lost meanwhile would have changed, keeping the user's place. */
  readAgain: () => void;
}

export class BackendLink {
  // A fall counts until the stream is back: a probe's answer that comes after the return says nothing.
  private falls = 0;
  private notice: number | null = null;
  // The asset base of the back end the page serves from (each start of the server has a token of its own);
  // undefined until taken.
  private known: string | null | undefined = undefined;

  constructor(private readonly env: BackendLinkEnv) {}

  /** The event stream fell: a back end that still answers only refused the stream, and nothing is said. */
  lost = async (): Promise<void> => {
    const fall = ++this.falls;
    await this.takeKnown();
    const answer = await this.env.askShellAgain();
    if (answer !== null || fall !== this.falls || this.notice !== null) return;
    this.notice = this.env.notices.show(BACKEND_UNREACHABLE);
  };

  /** The event stream is open again. */
  resumed = async (): Promise<void> => {
    this.falls++;
    if (this.notice !== null) this.env.notices.withdraw(this.notice);
    this.notice = null;
    await this.takeKnown();
    const now = await this.env.askShellAgain();
    if (now !== null && now.assetBase !== this.known) {
      this.known = now.assetBase;
      this.env.newBackend(now);
    }
    this.env.readAgain();
  };

  // Before the shell is first asked again, whose answer replaces what the page knew.
  private async takeKnown(): Promise<void> {
    if (this.known !== undefined) return;
    const base = (await this.env.shellInfo()).assetBase;
    if (this.known === undefined) this.known = base;
  }
}
