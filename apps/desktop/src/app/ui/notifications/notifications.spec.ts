import { ApplicationRef, provideZonelessChangeDetection } from '@angular/core';
import { TestBed } from '@angular/core/testing';
import { provideTranslateService } from '@ngx-translate/core';

import { provideZvIcons } from '../icon/icon-registry';
import { KIT_ICONS } from '../icon/icons';
import { isSwipeAway, stackPlacement } from './notification-stack';
import { NotificationsService } from './notifications.service';

describe('NotificationsService', () => {
  let service: NotificationsService;
  const render = () => TestBed.inject(ApplicationRef).tick();
  const shownTitles = () =>
    Array.from(document.querySelectorAll('.zv-notification__title'), (title) => title.textContent?.trim());

  beforeEach(() => {
    vi.useFakeTimers();
    TestBed.configureTestingModule({
      providers: [provideZonelessChangeDetection(), provideTranslateService(), provideZvIcons(KIT_ICONS)],
    });
    service = TestBed.inject(NotificationsService);
  });
  afterEach(() => {
    TestBed.resetTestingModule();
    vi.useRealTimers();
  });

  it('puts the newest first and closes each one 4500 ms after it was created', () => {
    service.create({ type: 'info', title: 'first' });
    vi.advanceTimersByTime(1000);
    service.create({ type: 'success', title: 'second' });
    vi.advanceTimersByTime(1000);
    service.create({ type: 'error', title: 'third', description: 'Error message' });
    render();
    expect(shownTitles()).toEqual(['third', 'second', 'first']);

    vi.advanceTimersByTime(2499); // 4499 ms after the first
    expect(service.notifications().map((n) => n.title)).toEqual(['third', 'second', 'first']);
    vi.advanceTimersByTime(1);
    expect(service.notifications().map((n) => n.title)).toEqual(['third', 'second']);
    vi.advanceTimersByTime(1000);
    expect(service.notifications().map((n) => n.title)).toEqual(['third']);
    vi.advanceTimersByTime(1000);
    expect(service.notifications()).toEqual([]);
    render();
    expect(shownTitles()).toEqual([]);
  });

  it('keeps its own timeout, or stays without one until closed', () => {
    const sticky = service.create({ type: 'warning', title: 'sticky', timeout: null });
    service.create({ type: 'info', title: 'quick', timeout: 100 });
    vi.advanceTimersByTime(100);
    expect(service.notifications().map((n) => n.title)).toEqual(['sticky']);
    vi.advanceTimersByTime(60_000);
    expect(service.notifications().map((n) => n.title)).toEqual(['sticky']);
    service.close(sticky.id);
    expect(service.notifications()).toEqual([]);
  });

  it('draws the kind icon and colour, and its close button closes it at once', () => {
    service.create({ type: 'error', title: 'Error message', description: '"offline"' });
    render();
    const card = document.querySelector<HTMLElement>('.zv-notification')!;
    const icon = card.querySelector<HTMLElement>('.zv-notification__icon')!;
    expect(icon.getAttribute('data-icon')).toBe('x_circle_outline');
    expect(icon.style.color).toBe('var(--danger-400)');
    expect(icon.querySelector('svg')).not.toBeNull();
    expect(card.querySelector('.zv-notification__description')!.textContent).toBe('"offline"');

    card.querySelector<HTMLElement>('.zv-notification__close')!.click();
    expect(service.notifications()).toEqual([]);
  });

  it('stacks the newer ones on top, each one behind pushed 14 px further and smaller', () => {
    for (const title of ['a', 'b', 'c']) service.create({ type: 'info', title });
    render();
    const slots = Array.from(document.querySelectorAll<HTMLElement>('.zv-notification-slot'));
    expect(slots.map((slot) => slot.style.zIndex)).toEqual(['3', '2', '1']);
    expect(slots.map((slot) => slot.style.transform)).toEqual([
      'translateY(0px) scale(1)',
      'translateY(14px) scale(0.95)',
      'translateY(28px) scale(0.9)',
    ]);
  });
});

describe('notification placement and swipes', () => {
  it('spreads the stack out one under the other while the pointer is over it', () => {
    expect(stackPlacement(2, 3, true, 150, false)).toEqual({ transform: 'translateY(166px) scale(1)', zIndex: 1 });
    expect(stackPlacement(1, 2, false, 0, true)).toEqual({ transform: 'translateY(-14px) scale(0.95)', zIndex: 1 });
  });

  it.each([
    [51, 1000, true],
    [-51, 1000, true],
    [50, 1000, false],
    [-30, 1000, false],
    [30, 20, true],
    [-30, 20, true],
    [5, 1, false],
  ])('a drag of %i px released after %i ms closes it: %s', (distance, elapsed, closes) => {
    expect(isSwipeAway(distance, elapsed)).toBe(closes);
  });
});
