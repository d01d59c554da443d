import {
  AnimationCallbackEvent,
  ChangeDetectionStrategy,
  Component,
  ElementRef,
  afterRenderEffect,
  computed,
  inject,
  input,
  output,
  signal,
} from '@angular/core';
import { TranslatePipe } from '@ngx-translate/core';

import { ZvIcon } from '../icon/icon';
import type { ZvNotification, ZvNotificationPosition, ZvNotificationType } from './notifications.service';
import { NotificationsService } from './notifications.service';

export const NOTIFICATION_KINDS: Record<ZvNotificationType, { icon: string; color: string }> = {
  success: { icon: 'check_circle_outline', color: 'var(--success-400)' },
  info: { icon: 'information_circle_outline', color: 'var(--info-400)' },
  warning: { icon: 'exclamation_circle_outline', color: 'var(--warning-400)' },
  error: { icon: 'x_circle_outline', color: 'var(--danger-400)' },
};

/** Each notification behind the first is pushed this far further from the edge, per place. */
const PEEK_PX = 14;
const SCALE_STEP = 0.05;
/** Space between notifications while the stack is spread out. */
const SPREAD_GAP_PX = 8;
/** A drag farther than this, released, closes the notification. */
const SWIPE_DISTANCE_PX = 50;
/** A release faster than this (px per ms) after a short drag closes it too. */
const SWIPE_SPEED = 0.5;

/** One card: icon, title, description and the close button; it can be swiped away. */
@Component({
  selector: 'zv-notification',
  imports: [ZvIcon, TranslatePipe],
  template: `
    <zv-icon class="zv-notification__icon" zvSize="l" [zvName]="kind().icon" [zvColor]="kind().color" />
    <div class="zv-notification__text">
      <p class="zv-notification__title">{{ notification().title }}</p>
      @if (notification().description) {
        <p class="zv-notification__description">{{ notification().description }}</p>
      }
    </div>
    <button type="button" class="zv-notification__close" (click)="closed.emit()">
      <span class="zv-sr-only">{{ 'zvUi.close' | translate }}</span>
      <zv-icon zvName="x_solid" zvSize="md" />
    </button>
  `,
  changeDetection: ChangeDetectionStrategy.OnPush,
  host: {
    class: 'zv-notification',
    role: 'status',
    '[attr.data-type]': 'notification().type',
    '[style.translate]': 'drag() ? "0 " + drag() + "px" : null',
    '(pointerdown)': 'dragStart($event)',
    '(pointermove)': 'dragMove($event)',
    '(pointerup)': 'dragEnd($event)',
    '(pointercancel)': 'dragCancel()',
  },
})
export class ZvNotificationCard {
  readonly notification = input.required<ZvNotification>();
  readonly closed = output<void>();

  protected readonly kind = computed(() => NOTIFICATION_KINDS[this.notification().type]);
  protected readonly drag = signal(0);
  private start: { y: number; time: number } | null = null;

  protected dragStart(event: PointerEvent): void {
    if ((event.target as Element | null)?.closest('.zv-notification__close')) return;
    this.start = { y: event.clientY, time: event.timeStamp };
    (event.currentTarget as Element).setPointerCapture?.(event.pointerId);
  }

  protected dragMove(event: PointerEvent): void {
    if (this.start) this.drag.set(event.clientY - this.start.y);
  }

  protected dragEnd(event: PointerEvent): void {
    if (!this.start) return;
    const distance = event.clientY - this.start.y;
    const elapsed = Math.max(event.timeStamp - this.start.time, 1);
    this.start = null;
    if (isSwipeAway(distance, elapsed)) this.closed.emit();
    else this.drag.set(0);
  }

  protected dragCancel(): void {
    this.start = null;
    this.drag.set(0);
  }
}

/** Whether a vertical drag of `distance` px released after `elapsed` ms closes the card. */
export function isSwipeAway(distance: number, elapsed: number): boolean {
  const far = Math.abs(distance);
  return far > SWIPE_DISTANCE_PX || (far > 10 && far / elapsed > SWIPE_SPEED);
}

/**
 * The place of the notification at index `n` (0 is the newest): collapsed,
 * each one behind the first peeks out a little further and smaller; spread,
 * they stand one under the other.
 */
export function stackPlacement(n: number, count: number, spread: boolean, heightsBefore: number, fromBottom: boolean) {
  const direction = fromBottom ? -1 : 1;
  const offset = spread ? heightsBefore + n * SPREAD_GAP_PX : n * PEEK_PX;
  const scale = spread ? 1 : 1 - SCALE_STEP * n;
  return {
    transform: `translateY(${direction * offset}px) scale(${scale})`,
    zIndex: count - n,
  };
}

/** One stack of notifications at a corner of the window. */
@Component({
  selector: 'zv-notification-stack',
  imports: [ZvNotificationCard],
  template: `
    @for (notification of items(); track notification.id; let n = $index) {
      <div
        class="zv-notification-slot"
        [style.transform]="placement(n).transform"
        [style.z-index]="placement(n).zIndex"
        animate.enter="zv-notification-enter"
        (animate.leave)="fold($event)"
      >
        <zv-notification [notification]="notification" (closed)="service.close(notification.id)" />
      </div>
    }
  `,
  changeDetection: ChangeDetectionStrategy.OnPush,
  host: {
    class: 'zv-notification-stack',
    '[class.zv-notification-stack--bottom]': 'fromBottom()',
    '(mouseenter)': 'spread.set(true)',
    '(mouseleave)': 'spread.set(false)',
  },
})
export class ZvNotificationStack {
  readonly position = input<ZvNotificationPosition>('topRight');

  protected readonly service = inject(NotificationsService);
  private readonly host: HTMLElement = inject(ElementRef).nativeElement;
  protected readonly items = computed(() => this.service.notifications().filter((n) => n.position === this.position()));
  protected readonly fromBottom = computed(() => this.position().startsWith('bottom'));
  protected readonly spread = signal(false);
  private readonly heights = signal<number[]>([]);

  constructor() {
    // Spreading out needs the cards' heights, read once they are drawn.
    afterRenderEffect({
      read: () => {
        this.items();
        const slots = this.host.querySelectorAll<HTMLElement>(':scope > .zv-notification-slot');
        const heights = Array.from(slots, (slot) => slot.offsetHeight);
        const current = this.heights();
        if (heights.length !== current.length || heights.some((h, i) => h !== current[i])) this.heights.set(heights);
      },
    });
  }

  protected placement(n: number) {
    const before = this.heights()
      .slice(0, n)
      .reduce((sum, h) => sum + h, 0);
    return stackPlacement(n, this.items().length, this.spread(), before, this.fromBottom());
  }

  /** Folds the closing card's height to nothing while it fades out, then lets it go. */
  protected fold(event: AnimationCallbackEvent): void {
    const slot = event.target as HTMLElement;
    if (typeof slot.animate !== 'function') {
      event.animationComplete();
      return;
    }
    const height = `${slot.offsetHeight}px`;
    slot.style.overflow = 'hidden';
    slot.animate([{ height }, { height: '0px' }], { duration: 100, easing: 'ease-out', fill: 'forwards' });
    slot
      .animate([{ opacity: 1 }, { opacity: 0 }], { duration: 100, easing: 'ease-in', fill: 'forwards' })
      .finished.then(
        () => event.animationComplete(),
        () => event.animationComplete(),
      );
  }
}
