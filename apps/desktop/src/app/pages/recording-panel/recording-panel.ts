import { ChangeDetectionStrategy, Component, computed, inject, signal } from '@angular/core';

import { DragRegion } from '../../core/drag-region';
import { DesktopMessageType, MessagingService } from '../../core/messaging.service';
import { UserTexts } from '../../core/user-texts';
import { RecorderService } from '../../recording/recorder.service';
import { PanelButton } from './panel-button';

/**
 * The floating bar shown while a capture runs. It acts on nothing itself:
 * each button posts a message and the main page does the work. The count is
 * this window's own recorder copy following the step events.
 */
@Component({
  selector: 'app-recording-panel',
  imports: [DragRegion, PanelButton],
  providers: [MessagingService],
  template: `
    <h1 class="zv-sr-only">Recording panel</h1>
    <div class="panel" appDragRegion>
      <div class="mark">
        <span class="mark__ring"><span class="mark__dot"></span></span>
      </div>
      <!-- A control of its own: a press on it stays a click rather than becoming a window move. -->
      <div
        class="counter"
        role="button"
        [class.counter--highlight]="slidesVisible()"
        (click)="slidesVisible.set(!slidesVisible())"
      >
        <span class="pulse-dot"></span>
        <span class="counter__lines">
          <span class="counter__line">
            <span class="counter__text"><b>{{ screens() }}</b> steps </span>
            @if (unsaved()) {
              <!-- Told as it happens; the title holds the whole sentence. -->
              <span class="unsaved" role="status" [attr.title]="unsavedText()" [attr.aria-label]="unsavedText()" data-unsaved>
                {{ unsavedShort() }}
              </span>
            }
          </span>
          @if (targetGone()) {
            <!-- A second line: the bar has no width to spare beside the count. -->
            <span class="gone" role="status" [attr.title]="goneText()" [attr.aria-label]="goneText()" data-target-gone>
              {{ goneShort() }}
            </span>
          }
        </span>
      </div>
      <div class="buttons">
        <kelvane-panel-button
          class="pause"
          [icon]="isOnPause() ? 'play_outline' : 'pause_outline'"
          [tooltip]="isOnPause() ? 'Resume' : 'Pause'"
          [tooltipPosition]="['left']"
          bgColor="var(--primary-50)"
          bgColorHover="var(--primary-100)"
          iconColor="var(--primary-500)"
          (clicked)="pause()"
        />
        <kelvane-panel-button
          class="cancel"
          icon="x_circle_outline"
          tooltip="Cancel"
          [tooltipPosition]="['left']"
          bgColor="#fef2f2"
          bgColorHover="#fee2e2"
          iconColor="#ef4444"
          (clicked)="cancel()"
        />
        <kelvane-panel-button
          class="complete"
          icon="check_circle_outline"
          tooltip="Complete"
          [tooltipPosition]="['left']"
          bgColor="#10b981"
          bgColorHover="#059669"
          iconColor="white"
          (clicked)="complete()"
        />
      </div>
    </div>
  `,
  styles: `
    :host {
      display: block;
    }
    .panel {
      box-sizing: border-box;
      display: flex;
      align-items: center;
      justify-content: space-between;
      height: 51px;
      padding: 0 10px;
      border: 1px solid #eff6ff;
      border-radius: 10px;
      background: white;
      box-shadow: 0 3px 6px #dbdbdb29;
    }
    .mark {
      display: flex;
      align-items: center;
      justify-content: center;
      width: 32px;
      height: 32px;
      border-radius: 8px;
      background: #3b82f6;
    }
    .mark__ring {
      display: flex;
      align-items: center;
      justify-content: center;
      width: 16px;
      height: 16px;
      border: 2px solid rgb(255 255 255 / 0.8);
      border-radius: 9999px;
      box-sizing: border-box;
    }
    .mark__dot {
      width: 6px;
      height: 6px;
      border-radius: 9999px;
      background: white;
    }
    .counter {
      display: flex;
      align-items: center;
      gap: 5px;
      min-height: 26px;
      padding: 0 10px;
      border-radius: 7px;
      font-size: 14px;
      user-select: none;
      cursor: default;
    }
    .counter:hover,
    .counter--highlight {
      background: var(--basic-50);
    }
    .counter__lines {
      display: flex;
      flex-direction: column;
      justify-content: center;
      line-height: 1.15;
    }
    .counter__line {
      display: flex;
      align-items: center;
      gap: 5px;
    }
    .counter__text {
      white-space: pre;
    }
    .gone {
      font-size: 11px;
      font-weight: 600;
      color: #dc2626;
      white-space: nowrap;
    }
    .unsaved {
      font-size: 12px;
      font-weight: 600;
      color: #dc2626;
      white-space: nowrap;
    }
    .pulse-dot {
      width: 10px;
      height: 10px;
      border-radius: 9999px;
      background: #ff5252;
      animation: panel-pulse 1.5s ease-in-out infinite;
    }
    @keyframes panel-pulse {
      0%,
      100% {
        box-shadow: 0 0 0 0 rgb(255 82 82 / 0.6);
      }
      50% {
        box-shadow: 0 0 0 5px rgb(255 82 82 / 0);
      }
    }
    .buttons {
      display: flex;
      align-items: center;
      gap: 15px;
    }
  `,
  changeDetection: ChangeDetectionStrategy.OnPush,
  host: { 'data-page': 'recording-panel' },
})
export class RecordingPanel {
  private readonly messaging = inject(MessagingService);
  private readonly recorder = inject(RecorderService);

  /** The panel's own idea of the pause: flipped by its button, never read back from the core. */
  readonly isOnPause = signal(false);
  /** Highlight of the step counter. */
  readonly slidesVisible = signal(false);
  readonly screens = computed(() => this.recorder.steps().length);
  /** Steps the core could not save (disk full, folder gone): they will be missing from the guide. */
  readonly unsaved = this.recorder.missing;
  private readonly texts = inject(UserTexts);
  protected readonly unsavedShort = computed(() => this.texts.get('capture.unsavedShort', { count: this.unsaved() }));
  protected readonly unsavedText = computed(() =>
    this.texts.get('capture.unsaved', { count: this.unsaved(), total: this.screens() }),
  );

  /** The recorded window was closed: the capture goes on, and Complete finishes it. */
  readonly targetGone = this.recorder.targetGone;
  protected readonly goneShort = computed(() => this.texts.get('capture.targetGoneShort'));
  protected readonly goneText = computed(() => this.texts.get('capture.targetGone'));

  constructor() {
    // A panel loaded again during a paused capture shows Resume.
    void this.recorder.relearned.then((state) => {
      if (state?.recording && state.paused) this.isOnPause.set(true);
    });
  }

  pause(): void {
    this.messaging.post({
      type: this.isOnPause() ? DesktopMessageType.RecordingPanelResume : DesktopMessageType.RecordingPanelPause,
    });
    this.isOnPause.update((paused) => !paused);
  }

  cancel(): void {
    this.messaging.post({ type: DesktopMessageType.RecordingPanelCancel });
  }

  complete(): void {
    this.messaging.post({ type: DesktopMessageType.RecordingPanelStop });
  }
}
