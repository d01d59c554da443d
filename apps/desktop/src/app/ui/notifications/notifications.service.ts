import { OverlayRef, createGlobalPositionStrategy, createOverlayRef } from '@angular/cdk/overlay';
import { ComponentPortal } from '@angular/cdk/portal';
import { Injectable, Injector, OnDestroy, inject, signal } from '@angular/core';

import { ZvNotificationStack } from './notification-stack';

export type ZvNotificationType = 'success' | 'info' | 'warning' | 'error';

export type ZvNotificationPosition = 'topRight' | 'topLeft' | 'bottomRight' | 'bottomLeft';

export interface ZvNotificationOptions {
  type: ZvNotificationType;
  title: string;
  description?: string;
  /** Milliseconds before it closes by itself; null keeps it until closed. */
  timeout?: number | null;
  position?: ZvNotificationPosition;
}

export interface ZvNotification {
  readonly id: number;
  readonly type: ZvNotificationType;
  readonly title: string;
  readonly description?: string;
  readonly position: ZvNotificationPosition;
}

export const DEFAULT_NOTIFICATION_TIMEOUT_MS = 4500;

/** Distance of every stack from the window's edges. */
const EDGE_OFFSET = '20px';

/** Notifications of one window, in stacks floating over the page; the newest comes first. */
@Injectable({ providedIn: 'root' })
export class NotificationsService implements OnDestroy {
  private readonly injector = inject(Injector);
  private readonly all = signal<ZvNotification[]>([]);
  private readonly timers = new Map<number, ReturnType<typeof setTimeout>>();
  private readonly stacks = new Map<ZvNotificationPosition, OverlayRef>();
  private nextId = 1;

  /** Every open notification, newest first. */
  readonly notifications = this.all.asReadonly();

  create(options: ZvNotificationOptions): ZvNotification {
    const notification: ZvNotification = {
      id: this.nextId++,
      type: options.type,
      title: options.title,
      description: options.description,
      position: options.position ?? 'topRight',
    };
    this.ensureStack(notification.position);
    this.all.update((list) => [notification, ...list]);
    const timeout = options.timeout === undefined ? DEFAULT_NOTIFICATION_TIMEOUT_MS : options.timeout;
    if (timeout !== null) {
      this.timers.set(
        notification.id,
        setTimeout(() => this.close(notification.id), timeout),
      );
    }
    return notification;
  }

  close(id: number): void {
    clearTimeout(this.timers.get(id));
    this.timers.delete(id);
    this.all.update((list) => list.filter((notification) => notification.id !== id));
  }

  ngOnDestroy(): void {
    this.timers.forEach((timer) => clearTimeout(timer));
    this.timers.clear();
    this.stacks.forEach((overlay) => overlay.dispose());
    this.stacks.clear();
  }

  private ensureStack(position: ZvNotificationPosition): void {
    if (this.stacks.has(position)) return;
    const strategy = createGlobalPositionStrategy(this.injector);
    if (position.startsWith('top')) strategy.top(EDGE_OFFSET);
    else strategy.bottom(EDGE_OFFSET);
    if (position.endsWith('Right')) strategy.right(EDGE_OFFSET);
    else strategy.left(EDGE_OFFSET);
    const overlay = createOverlayRef(this.injector, { positionStrategy: strategy, panelClass: 'zv-notification-pane' });
    const stack = overlay.attach(new ComponentPortal(ZvNotificationStack, null, this.injector));
    stack.setInput('position', position);
    this.stacks.set(position, overlay);
  }
}
