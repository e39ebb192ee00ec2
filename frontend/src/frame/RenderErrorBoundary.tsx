// The screen that replaces the page when drawing it failed.
import { Component, type ReactNode } from 'react';

interface Props {
  children: ReactNode;
  onReload: () => void;
}

interface State {
  error: unknown;
}

function describe(error: unknown): string {
  if (error instanceof Error) return error.stack || error.message;
  return String(error);
}

export class RenderErrorBoundary extends Component<Props, State> {
  state: State = { error: null };

  // React reports the caught error on the console itself, where the error logger records it.
  static getDerivedStateFromError(error: unknown): State {
    // A thrown null or undefined still means the page could not be drawn.
    return { error: error ?? new Error(String(error)) };
  }

  render() {
    if (this.state.error === null) return this.props.children;
    return (
      <div className="flex h-full flex-col gap-4 overflow-auto bg-bg p-8 text-fg" role="alert">
        <h1 className="text-xl font-semibold text-danger">画面描画エラーが発生しました</h1>
        <p className="text-sm text-fg-muted">以下のエラー内容をご確認ください：</p>
        <pre className="overflow-auto rounded-lg bg-surface p-4 text-xs whitespace-pre-wrap wrap-anywhere select-text">
          {describe(this.state.error)}
        </pre>
        <button
          type="button"
          onClick={this.props.onReload}
          className="self-start rounded-lg bg-accent px-4 py-2 text-sm font-medium text-white hover:bg-accent/90"
        >
          再読み込み
        </button>
      </div>
    );
  }
}
