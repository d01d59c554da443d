import { Component, provideZonelessChangeDetection, signal } from '@angular/core';
import { ComponentFixture, TestBed } from '@angular/core/testing';

import { ZvButton } from './button';

@Component({
  imports: [ZvButton],
  template: `
    <div (click)="bubbled = bubbled + 1">
      <button zv-button zvType="primary" zvSize="l" zvBlock [zvLoading]="loading()" (click)="clicks = clicks + 1">
        <span class="label">Start capture</span>
      </button>
      <button zv-button disabled>Select</button>
    </div>
  `,
})
class Host {
  readonly loading = signal(false);
  clicks = 0;
  bubbled = 0;
}

describe('zv-button', () => {
  let fixture: ComponentFixture<Host>;
  let button: HTMLButtonElement;
  let label: HTMLElement;

  beforeEach(() => {
    TestBed.configureTestingModule({ providers: [provideZonelessChangeDetection()] });
    fixture = TestBed.createComponent(Host);
    fixture.detectChanges();
    button = fixture.nativeElement.querySelector('button');
    label = fixture.nativeElement.querySelector('.label');
  });

  const click = (target: Element) => target.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true }));

  it('reacts to clicks while not loading', () => {
    expect(click(button)).toBe(true);
    expect(click(label)).toBe(true);
    expect(fixture.componentInstance.clicks).toBe(2);
    expect(fixture.componentInstance.bubbled).toBe(2);
  });

  it('swallows every click while loading: no listener sees it and its default is prevented', () => {
    fixture.componentInstance.loading.set(true);
    fixture.detectChanges();
    const seenByDocument = vi.fn();
    document.addEventListener('click', seenByDocument, true);
    try {
      expect(click(button)).toBe(false);
      expect(click(label)).toBe(false);
    } finally {
      document.removeEventListener('click', seenByDocument, true);
    }
    expect(fixture.componentInstance.clicks).toBe(0);
    expect(fixture.componentInstance.bubbled).toBe(0);
    // The capturing document listener runs before the button; nothing after it.
    expect(seenByDocument).toHaveBeenCalledTimes(2);

    fixture.componentInstance.loading.set(false);
    fixture.detectChanges();
    click(button);
    expect(fixture.componentInstance.clicks).toBe(1);
  });

  it('keeps its content in place behind the spinner while loading', () => {
    fixture.componentInstance.loading.set(true);
    fixture.detectChanges();
    expect(button.querySelector('.zv-button__content .label')).toBe(label);
    expect(button.querySelector('.zv-button__loader zv-loader')).not.toBeNull();
    expect(button.getAttribute('aria-busy')).toBe('true');

    fixture.componentInstance.loading.set(false);
    fixture.detectChanges();
    expect(button.querySelector('zv-loader')).toBeNull();
  });

  it('carries the classes of its type, size and block, next to the page own ones', () => {
    expect([...button.classList]).toEqual(
      expect.arrayContaining(['zv-button', 'zv-button--primary', 'zv-button--l', 'zv-button--block']),
    );
    const plain: HTMLButtonElement = fixture.nativeElement.querySelectorAll('button')[1];
    expect([...plain.classList]).toEqual(expect.arrayContaining(['zv-button', 'zv-button--default', 'zv-button--md']));
    expect(plain.classList).not.toContain('zv-button--block');
  });
});
