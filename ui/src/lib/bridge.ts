// The page's only door to the native side. The window shell injects
// window.nativeBridge at document start; everything else goes through here.

interface NativeChannel {
  readonly id: number;
  toJSON(): { __channel: number };
}

interface NativeBridge {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  open(url: string): Promise<unknown>;
  Channel: new (onmessage: (message: never) => void) => NativeChannel;
}

declare global {
  interface Window {
    nativeBridge: NativeBridge;
  }
}

/** Calls a native command; rejects with the command's error string. */
export async function invoke<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  return (await window.nativeBridge.invoke(command, args)) as T;
}

/** Opens a web, mail or telephone address with the desktop's default handler. */
export async function openUrl(url: string): Promise<void> {
  await window.nativeBridge.open(url);
}

/**
 * A stream of messages from a native command, handed to `onmessage` in the
 * order they were sent. Pass it as one of the values in `invoke`'s args.
 */
export class Channel<T> {
  private readonly native: NativeChannel;

  constructor(onmessage: (message: T) => void) {
    this.native = new window.nativeBridge.Channel(onmessage);
  }

  get id(): number {
    return this.native.id;
  }

  // Travels in the args as the native channel's reference.
  toJSON() {
    return this.native.toJSON();
  }
}
