// The change notification shared by the page's small stores: subscribe, and tell every listener.
export class Listeners {
  private readonly set = new Set<() => void>();

  subscribe = (listener: () => void): (() => void) => {
    this.set.add(listener);
    return () => {
      this.set.delete(listener);
    };
  };

  /** Tells every listener; one that unsubscribes meanwhile is still told this time. */
  emit(): void {
    for (const listener of [...this.set]) listener();
  }
}
