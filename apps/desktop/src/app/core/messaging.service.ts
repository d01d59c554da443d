import { Injectable, OnDestroy } from '@angular/core';

import type { CaptureTargetType } from './desktop-commands';

/** The channel every window's pages share. */
export const MESSAGING_CHANNEL = 'quorvel_desktop';

export enum DesktopMessageType {
  TargetPickerResult = 'target-picker-result',
  RecordingPanelStop = 'recording-panel-stop',
  RecordingPanelCancel = 'recording-panel-cancel',
  RecordingPanelPause = 'recording-panel-pause',
  RecordingPanelResume = 'recording-panel-resume',
}

export interface TargetPickerResult {
  selected: number;
  targetType: CaptureTargetType;
  targetName: string;
}

export type DesktopMessage =
  | { type: DesktopMessageType.TargetPickerResult; payload: TargetPickerResult }
  | {
      type:
        | DesktopMessageType.RecordingPanelStop
        | DesktopMessageType.RecordingPanelCancel
        | DesktopMessageType.RecordingPanelPause
        | DesktopMessageType.RecordingPanelResume;
      payload?: undefined;
    };

export type DesktopMessageListener = (arrival: MessageEvent<DesktopMessage>) => void;

/**
 * Messages between windows. Provide it on the page, not in the root: each
 * page holds its own channel, and a channel never hears its own posts.
 */
@Injectable()
export class MessagingService implements OnDestroy {
  private readonly channel = new BroadcastChannel(MESSAGING_CHANNEL);
  private readonly listeners: { type: DesktopMessageType; callback: DesktopMessageListener }[] = [];

  constructor() {
    this.channel.onmessage = (arrival: MessageEvent<DesktopMessage>) => {
      const type = arrival.data?.type;
      for (const entry of [...this.listeners]) {
        if (entry.type === type) entry.callback(arrival);
      }
    };
  }

  post(message: DesktopMessage): void {
    this.channel.postMessage(message);
  }

  /** Listeners run in the order they were added. */
  listen(type: DesktopMessageType, callback: DesktopMessageListener): void {
    this.listeners.push({ type, callback });
  }

  // A page that is gone must stop acting on messages, or a page created
  // again later (after a new sign-in) would act twice on each one.
  ngOnDestroy(): void {
    this.channel.close();
    this.listeners.length = 0;
  }
}
