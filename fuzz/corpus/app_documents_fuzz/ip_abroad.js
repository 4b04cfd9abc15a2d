var abroad=0;
next=1
