import { useSyncExternalStore } from "react";

/**
 * State kept outside React and read through useSyncExternalStore, so the logic
 * that changes it is tested without rendering. Every change replaces the state
 * object, which is what tells React to render again.
 */
export class Store<State extends object> {
  private state: State;
  private readonly listeners = new Set<() => void>();

  constructor(initialState: State) {
    this.state = initialState;
  }

  getState = (): State => this.state;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  /** Merges a change into the state and tells every reader. */
  protected update(change: Partial<State>): void {
    this.state = { ...this.state, ...change };
    for (const listener of this.listeners) listener();
  }
}

/** The store's state, rendering again on every change. */
export function useStore<State extends object>(store: Store<State>): State {
  return useSyncExternalStore(store.subscribe, store.getState);
}
