import { Component, type ErrorInfo, type ReactNode } from "react";
import { errorMessage } from "../../lib/errors";
import { pageLog } from "../../lib/log";
import Button from "./Button";

interface ErrorBoundaryProps {
  /** Names the guarded part in the log line. */
  name: string;
  /** A change of this value (such as another tab) draws the content afresh after an error. */
  resetKey?: unknown;
  children: ReactNode;
}

/**
 * Catches an error thrown while drawing what it holds and shows it with a way
 * to draw it again, so a fault in one view does not blank the window.
 */
export default class ErrorBoundary extends Component<ErrorBoundaryProps, { error: unknown }> {
  state: { error: unknown } = { error: null };

  static getDerivedStateFromError(error: unknown) {
    return { error: error ?? new Error("unknown error") };
  }

  componentDidCatch(error: unknown, info: ErrorInfo) {
    pageLog(`${this.props.name}: render failed: ${errorMessage(error)}${info.componentStack ?? ""}`, "error");
  }

  componentDidUpdate(previous: ErrorBoundaryProps) {
    if (this.state.error && previous.resetKey !== this.props.resetKey) this.setState({ error: null });
  }

  render() {
    const { error } = this.state;
    if (!error) return this.props.children;
    return (
      <div role="alert" className="m-4 rounded-lg border border-red-200 bg-red-50 px-4 py-3">
        <p className="text-[13px] font-semibold text-red-700">Something went wrong while showing this view</p>
        <p className="mt-1 font-mono text-[11px] break-words text-red-700 select-text">
          {errorMessage(error) || "Unknown error"}
        </p>
        <Button look="primary" className="mt-3" onClick={() => this.setState({ error: null })}>
          Reload
        </Button>
      </div>
    );
  }
}
